#pragma once
// The tile debug block of every tile of the simulated card: context states,
// stop requests and resumes, the debug instructions the host uses, and the
// instruction status with its busy bit and failure codes.
//
// Register values live in the card's register map; this model reacts to the
// host's writes of the run-break, resume, prologue and instruction registers.
// A stop request stops a running context a few microseconds later (an
// inactive one stays inactive, and may execute instructions); an instruction
// keeps the status busy for a while, then leaves its failure code. Debug
// instructions are modelled as the card runs them: a load of the address
// register, a memory load into M0, the program counter or worker status into
// M0, and an M register into the debug data register. Departures from the
// protocol (an instruction in a running context, one without its prologue,
// a resume of a context that is not stopped, unknown words, a context beyond
// the sixteen, the debug data read as the result of a failed instruction)
// are violations.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "simcard/card_protocol.hpp"

namespace zuv::simcard {

class SimCard;

class TileDebugModel {
 public:
  static constexpr std::uint32_t kContexts = card::debug::kContexts;

  explicit TileDebugModel(SimCard& card) : card_(card) {}

  // Whether `offset` lies in a tile debug block.
  static bool covers(std::uint32_t offset);
  // A host write of a tile debug register (the value is already stored
  // over `previous`), and a host read of one.
  void written(std::uint32_t offset, std::uint32_t previous, std::uint32_t value);
  void read_by_host(std::uint32_t offset);

  // --- State of the tiles ---
  std::uint32_t context_state(std::uint16_t tile, std::uint32_t context) const;
  void set_context_state(std::uint16_t tile, std::uint32_t context, std::uint32_t state);
  // What a stopped context reports through debug instructions.
  void set_program_counter(std::uint16_t tile, std::uint32_t context, std::uint32_t pc);
  void set_worker_status(std::uint16_t tile, std::uint32_t context, std::uint32_t status);
  // A worker context stops on exception `number` (card::exception): its
  // status word reports the number, its other bits kept.
  void raise_exception(std::uint16_t tile, std::uint32_t context, std::uint32_t number);
  void set_m_register(std::uint16_t tile, std::uint32_t context, std::uint32_t index,
                      std::uint32_t value);
  // Tile memory: words stored here, else the bytes the loader put on the
  // tile, else 0.
  void set_word(std::uint16_t tile, std::uint32_t address, std::uint32_t value);
  std::uint32_t word(std::uint16_t tile, std::uint32_t address) const;

  // --- Switches ---
  // Every instruction on `tile` ends with this status word (0 for success);
  // a status with the busy bit keeps the instruction busy for ever.
  void set_instruction_status(std::uint16_t tile, std::uint32_t status) {
    final_status_[tile] = status;
  }
  // A stop request for this context of `tile` is never honoured.
  void never_stop(std::uint16_t tile, std::uint32_t context) {
    unstoppable_.insert({tile, context});
  }

  // --- Records ---
  // Debug instructions executed, as "tile/context: 0x...".
  const std::vector<std::string>& instructions() const { return instructions_; }
  // Contexts the host stopped and has not resumed, as "tile/context".
  std::vector<std::string> stopped_by_host() const;

 private:
  struct Context {
    std::uint32_t pc = 0;
    std::uint32_t worker_status = 0;
    std::array<std::uint32_t, 16> m{};
  };
  struct Tile {
    std::array<Context, kContexts> contexts{};
    std::uint32_t address = 0;  // the address register of a memory read
    bool prologue = false;      // register 9 written since the last instruction
    bool busy = false;
    // The failure code of the last instruction, until the next one: the
    // debug data register then holds no result.
    std::uint32_t failure = 0;
    std::map<std::uint32_t, std::uint32_t>
        state_before_stop;  // by context, for contexts the host stopped
  };

  static std::uint32_t tile_of(std::uint32_t offset);
  static std::uint32_t register_of(std::uint32_t offset);
  std::uint32_t read(std::uint16_t tile, std::uint32_t register_index) const;
  void store(std::uint16_t tile, std::uint32_t register_index, std::uint32_t value);
  void request_stops(std::uint16_t tile, std::uint32_t run_break, std::uint32_t newly);
  void resume(std::uint16_t tile, std::uint32_t contexts);
  void check_contexts(std::uint16_t tile, std::uint32_t bits, const char* what);
  void execute(std::uint16_t tile, std::uint32_t instruction);
  bool run(Tile& state, std::uint16_t tile, std::uint32_t context, std::uint32_t instruction);

  SimCard& card_;
  std::map<std::uint16_t, Tile> tiles_;
  std::map<std::uint16_t, std::uint32_t> final_status_;
  std::set<std::pair<std::uint16_t, std::uint32_t>> unstoppable_;
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::uint32_t> words_;
  std::vector<std::string> instructions_;
};

}  // namespace zuv::simcard
