#pragma once
// The tile debug interface as the card lays it out: a block of sixteen debug
// registers per physical tile in the configuration space, the meaning of
// each, and the debug instruction words the host has a stopped context
// execute. Only the driver's tile-debug operations use it.
#include <cstdint>
#include <optional>

namespace zuv::driver::tdi {

inline constexpr std::uint32_t kBlockBase = 0x30000;
inline constexpr std::uint32_t kBlockStride = 0x40;

// Register 0: two state bits per context (0 inactive, 2 and 3 stopped, 1 neither).
inline constexpr std::uint32_t kContextStates = 0;
// Register 1: bit c requests a stop of context c.
inline constexpr std::uint32_t kRunBreak = 1;
// Registers 3 and 4: the debug instruction and the context that executes it.
inline constexpr std::uint32_t kInstruction = 3;
inline constexpr std::uint32_t kInstructionContext = 4;
// Register 5 holds the break controls; kBreakOnSync stops the tile at its
// next synchronization.
inline constexpr std::uint32_t kBreakRegister = 5;
inline constexpr std::uint32_t kBreakOnSync = 0x20;
// Register 6: writing 1 << c resumes context c.
inline constexpr std::uint32_t kResume = 6;
// Register 7: operand and result of debug instructions.
inline constexpr std::uint32_t kDebugData = 7;
// Register 8: kStatusBusy while an instruction runs; the low three bits are
// its failure code.
inline constexpr std::uint32_t kStatus = 8;
inline constexpr std::uint32_t kStatusBusy = 0x8;
inline constexpr std::uint32_t kStatusFailure = 0x7;
// Register 9 is written with kInstructionPrelude before every instruction.
inline constexpr std::uint32_t kInstructionPrologue = 9;
inline constexpr std::uint32_t kInstructionPrelude = 6;

// The sixteen contexts' states fill register 0.
inline constexpr std::uint32_t kContexts = 16;
// Tile memory a debug read may address (word-aligned, inclusive bounds).
inline constexpr std::uint32_t kFirstTileAddress = 0x4C000;
inline constexpr std::uint32_t kLastTileAddress = 0xE7FFC;

// Configuration offset of debug register `register_index` of `physical_tile`.
// Wide enough that no tile or register number wraps onto a valid offset.
constexpr std::uint64_t register_offset(std::uint16_t physical_tile, std::uint32_t register_index) {
  return kBlockBase + std::uint64_t{kBlockStride} * physical_tile +
         std::uint64_t{4} * register_index;
}

constexpr bool is_stopped(std::uint32_t state) { return state == 2 || state == 3; }

}  // namespace zuv::driver::tdi

namespace zuv::driver::tdi_instruction {

// Reads the tile word whose address is in the debug data register (in order).
inline constexpr std::uint32_t kReadWord[] = {0x41010070, 0x01F01000, 0x43008070};
// Read the program counter and the worker status into the debug data register.
inline constexpr std::uint32_t kReadProgramCounter[] = {0x41000000, 0x43008070};
inline constexpr std::uint32_t kReadWorkerStatus[] = {0x41000001, 0x43008070};

// The word that puts M register `register_index` into the debug data
// register; nothing for 16 and above.
constexpr std::optional<std::uint32_t> put_debug_data_m(std::uint32_t register_index) {
  if (register_index >= 16) return std::nullopt;
  return 0x43008070u | (register_index << 20);
}

}  // namespace zuv::driver::tdi_instruction
