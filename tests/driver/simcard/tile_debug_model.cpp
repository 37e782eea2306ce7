/*
 * Simulates each tile's debug register block on the card model. Host writes reach written(), which
 * dispatches on the register index to stop requests, resumes, the prologue flag, instruction
 * execution, or checks of restricted registers; read_by_host() flags reads of the data register
 * that cannot hold a result. Register values sit in the card's register map, reached through
 * read() and store(). Per-tile bookkeeping sits in tiles_: busy flag, failure code, address
 * register, states saved at a host stop, and each context's pc, worker status and M registers.
 * Delayed effects are scheduled with card_.after and recheck state when they fire.
 */
#include "simcard/tile_debug_model.hpp"

#include <fmt/format.h>

#include "simcard/card_protocol.hpp"
#include "simcard/sim_card.hpp"
#include "zuv/common/little_endian.hpp"

namespace zuv::simcard {
namespace {

namespace debug = card::debug;
namespace word = card::instruction;

using namespace std::chrono_literals;
// A stop request stops a running context after a while; inactive and
// stopped contexts stay as they are.
constexpr std::uint32_t kRunning = 1;
// Time between honouring a run-break bit and the context's state changing; the bit and state are
// checked again when it fires.
constexpr Duration kStopDelay = 3us;
// How long the status register reads busy before the final status is stored.
constexpr Duration kInstructionTime = 2us;
// Count of whole debug strides between the debug base and the end of the window, minus one. For
// example, room for four strides gives 3, so covers() accepts offsets up to base + 4 * stride - 1.
constexpr std::uint32_t kLastTile =
    (card::kWindowBytes - card::kDebugBase) / card::kDebugStride - 1;

// Context states are two-bit fields; both 2 and 3 count as stopped, so a new stop request against
// either is a violation.
bool is_stopped(std::uint32_t state) { return state == 2 || state == 3; }

std::uint32_t offset_of(std::uint16_t tile, std::uint32_t register_index) {
  return card::debug_register(tile, register_index);
}

}  // namespace

// Half-open range from the debug base through the end of tile kLastTile's block; tile_of() and
// register_of() assume an offset that passes this.
bool TileDebugModel::covers(std::uint32_t offset) {
  return offset >= card::kDebugBase &&
         offset < card::kDebugBase + card::kDebugStride * (kLastTile + 1);
}

// Goes through the card's register map, so host writes and model stores see the same values.
std::uint32_t TileDebugModel::read(std::uint16_t tile, std::uint32_t register_index) const {
  return card_.register_value(offset_of(tile, register_index));
}

void TileDebugModel::store(std::uint16_t tile, std::uint32_t register_index, std::uint32_t value) {
  card_.set_register(offset_of(tile, register_index), value);
}

// Each context owns two bits at bit 2 * context of the context-states register. For context 3 with
// the register at 0x80, bits 6 and 7 give state 2.
std::uint32_t TileDebugModel::context_state(std::uint16_t tile, std::uint32_t context) const {
  return (read(tile, debug::kContextStates) >> (2 * context)) & 3;
}

void TileDebugModel::set_context_state(std::uint16_t tile, std::uint32_t context,
                                       std::uint32_t state) {
  // Clears only this context's two bits, then ORs in the new state masked to two bits, so other
  // contexts keep their states.
  const std::uint32_t states = read(tile, debug::kContextStates) & ~(3u << (2 * context));
  store(tile, debug::kContextStates, states | ((state & 3) << (2 * context)));
}

void TileDebugModel::set_program_counter(std::uint16_t tile, std::uint32_t context,
                                         std::uint32_t pc) {
  // pc, worker status and M registers live in tiles_, not the register map, and only debug
  // instructions expose them; tiles_[tile] creates the tile's entry on first use.
  tiles_[tile].contexts[context].pc = pc;
}

void TileDebugModel::set_worker_status(std::uint16_t tile, std::uint32_t context,
                                       std::uint32_t status) {
  tiles_[tile].contexts[context].worker_status = status;
}

void TileDebugModel::raise_exception(std::uint16_t tile, std::uint32_t context,
                                     std::uint32_t number) {
  std::uint32_t& status = tiles_[tile].contexts[context].worker_status;
  // Replaces the exception field of the status word and keeps its other bits. The context then
  // enters state 2, the same state a stop sets. No state_before_stop entry is made, so a host
  // resume of it is reported.
  status = (status & ~card::exception::kStatusField) | number << card::exception::kStatusShift;
  set_context_state(tile, context, 2);
}

void TileDebugModel::set_m_register(std::uint16_t tile, std::uint32_t context, std::uint32_t index,
                                    std::uint32_t value) {
  tiles_[tile].contexts[context].m[index] = value;
}

void TileDebugModel::set_word(std::uint16_t tile, std::uint32_t address, std::uint32_t value) {
  // Entries here take precedence over the loader's image in word().
  words_[{tile, address}] = value;
}

std::uint32_t TileDebugModel::word(std::uint16_t tile, std::uint32_t address) const {
  if (const auto stored = words_.find({tile, address}); stored != words_.end())
    return stored->second;
  const auto& loaded = card_.tile_loader().tiles();
  const auto found = loaded.find(tile);
  // A tile the loader never placed, or an address below the image address, reads 0.
  if (found == loaded.end() || address < card::kImageAddress) return 0;
  // Byte offset into the tile image; for example, the image address + 8 reads bytes 8 to 11. When
  // those four bytes are not all inside the image, load_le yields nothing and the read gives 0.
  const std::uint64_t at = address - card::kImageAddress;
  const auto& bytes = found->second.bytes;
  return load_le<std::uint32_t>(bytes, at).value_or(0);
}

std::vector<std::string> TileDebugModel::stopped_by_host() const {
  std::vector<std::string> stopped;
  // std::map ordering lists entries by tile, then by context.
  for (const auto& [tile, state] : tiles_) {
    for (const auto& [context, before] : state.state_before_stop)
      stopped.push_back(fmt::format("{}/{}", tile, context));
  }
  return stopped;
}

std::uint32_t TileDebugModel::tile_of(std::uint32_t offset) {
  // Tile index of a debug offset. For example, base + 2 * stride + 12 gives tile 2.
  return (offset - card::kDebugBase) / card::kDebugStride;
}

std::uint32_t TileDebugModel::register_of(std::uint32_t offset) {
  // Register index within the tile's block, four bytes per register. For example, base + 2 *
  // stride + 12 gives register 3.
  return (offset - card::kDebugBase) % card::kDebugStride / 4;
}

void TileDebugModel::written(std::uint32_t offset, std::uint32_t previous, std::uint32_t value) {
  const auto tile = static_cast<std::uint16_t>(tile_of(offset));
  const std::uint32_t register_index = register_of(offset);
  switch (register_index) {
    case debug::kRunBreak:
      // Only bits that rose from 0 to 1 count as new. With previous 0b01 and value 0b11, newly is
      // 0b10, but context 0 still gets a stop if running because its bit remains set.
      request_stops(tile, value, value & ~previous);
      break;
    case debug::kResume:
      check_contexts(tile, value, "resume");
      resume(tile, value);
      break;
    case debug::kData:
      // A host write makes the data register an operand, so a later read no longer counts as
      // reading a failed result.
      tiles_[tile].failure = 0;  // an operand now
      break;
    case debug::kPrologue:
      if (value != debug::kPrologueValue) {
        card_.violation(fmt::format("tile {}: register {} written with {}, expected {}", tile,
                                    debug::kPrologue, value, debug::kPrologueValue));
      }
      // The flag is set even after a wrong value is reported, so the following instruction is not
      // reported a second time.
      tiles_[tile].prologue = true;
      break;
    case debug::kInstruction:
      execute(tile, value);
      break;
    case debug::kBreakControls:
      // XOR yields the changed bits. Any change outside break-on-sync is reported, while the
      // written value stays stored.
      if (((previous ^ value) & ~debug::kBreakOnSync) != 0) {
        card_.violation(fmt::format(
            "tile {}: break controls changed from 0x{:x} to 0x{:x}; the host may change "
            "break-on-sync (0x{:x}) only",
            tile, previous, value, debug::kBreakOnSync));
      }
      break;
    case debug::kContextStates:
    case debug::kStatus:
      card_.violation(
          fmt::format("tile {}: host wrote read-only debug register {}", tile, register_index));
      break;
    default:
      break;
  }
}

void TileDebugModel::read_by_host(std::uint32_t offset) {
  const auto tile = static_cast<std::uint16_t>(tile_of(offset));
  // Only data-register reads are checked, and a tile with no tiles_ entry has nothing to check.
  if (register_of(offset) != debug::kData) return;
  const auto state = tiles_.find(tile);
  if (state == tiles_.end()) return;
  if (state->second.busy) {
    card_.violation(fmt::format("tile {}: debug data read while an instruction is busy", tile));
  } else if (state->second.failure != 0) {
    card_.violation(fmt::format(
        "tile {}: debug data read after the last instruction failed with code {}; it holds no "
        "result",
        tile, state->second.failure));
  }
}

// The run-break and resume registers have a bit for each of the sixteen
// contexts; the bits above name no context.
void TileDebugModel::check_contexts(std::uint16_t tile, std::uint32_t bits, const char* what) {
  // Any bit at or above kContexts names no context.
  if (bits >> kContexts != 0) {
    card_.violation(fmt::format("tile {}: {} of contexts 0x{:x}; the tile has contexts 0 to {}",
                                tile, what, bits, kContexts - 1));
  }
}

// `newly`: the bits the host has just set in the run-break register.
void TileDebugModel::request_stops(std::uint16_t tile, std::uint32_t run_break,
                                   std::uint32_t newly) {
  check_contexts(tile, newly, "stop request");
  for (std::uint32_t context = 0; context < kContexts; ++context) {
    // A stop newly requested for a stopped context is reported, but the loop still goes on to the
    // other contexts.
    if ((newly >> context & 1) != 0 && is_stopped(context_state(tile, context))) {
      card_.violation(fmt::format(
          "tile {}: stop requested for context {}, which is already stopped", tile, context));
    }
    // Inactive and stopped contexts, and ones marked with never_stop, keep their state.
    if ((run_break >> context & 1) == 0 || context_state(tile, context) != kRunning) continue;
    if (unstoppable_.contains({tile, context})) continue;
    // A stop that was requested before this write is not the host's to undo.
    const bool by_host = (newly >> context & 1) != 0;
    // The callback rechecks both conditions because the host may clear the run-break bit, or the
    // context may change state, during the delay.
    card_.after(kStopDelay, [this, tile, context, by_host] {
      const std::uint32_t state = context_state(tile, context);
      if ((read(tile, debug::kRunBreak) >> context & 1) == 0 || state != kRunning) return;
      // Only stops this write requested are saved for resume. A context stopped by a bit set
      // before this write gets no entry, so stopped_by_host() omits it and resuming it is
      // reported.
      if (by_host) tiles_[tile].state_before_stop[context] = state;
      set_context_state(tile, context, 2);
    });
  }
}

void TileDebugModel::resume(std::uint16_t tile, std::uint32_t contexts) {
  Tile& state = tiles_[tile];
  for (std::uint32_t context = 0; context < kContexts; ++context) {
    if ((contexts >> context & 1) == 0) continue;
    const auto before = state.state_before_stop.find(context);
    // Without a saved state the context is left untouched.
    if (before == state.state_before_stop.end()) {
      card_.violation(
          fmt::format("tile {}: resume of context {} that the host did not stop", tile, context));
      continue;
    }
    // A resume with the stop still requested is reported but still carried out.
    if ((read(tile, debug::kRunBreak) >> context & 1) != 0) {
      card_.violation(fmt::format("tile {}: resume of context {} with its stop still requested",
                                  tile, context));
    }
    // The saved state was kRunning when recorded, so this restores a running context and drops its
    // entry.
    set_context_state(tile, context, before->second);
    state.state_before_stop.erase(before);
  }
}

void TileDebugModel::execute(std::uint16_t tile, std::uint32_t instruction) {
  Tile& state = tiles_[tile];
  // The target context is whatever the instruction-context register holds at the time of this
  // write.
  const std::uint32_t context = read(tile, debug::kInstructionContext);
  // Logged before any check, so rejected instructions also appear in instructions().
  instructions_.push_back(fmt::format("{}/{}: 0x{:08x}", tile, context, instruction));
  if (!state.prologue)
    card_.violation(fmt::format("tile {}: instruction without register 9 written first", tile));
  // Each instruction consumes the prologue, so every instruction needs its own prologue write.
  state.prologue = false;
  state.failure = 0;
  if (state.busy)
    card_.violation(fmt::format("tile {}: instruction while the last one is busy", tile));
  // Rejected instructions return before the busy flag or status is touched.
  if (context >= kContexts) {
    card_.violation(
        fmt::format("tile {}: instruction 0x{:08x} for context {}; the tile has "
                    "contexts 0 to {}",
                    tile, instruction, context, kContexts - 1));
    return;
  }
  if (context_state(tile, context) == kRunning) {
    card_.violation(fmt::format("tile {}: instruction 0x{:08x} in running context {}", tile,
                                instruction, context));
    return;
  }
  // Final status per tile comes from set_instruction_status; it defaults to 0, which is success.
  const std::uint32_t final_status = final_status_.contains(tile) ? final_status_[tile] : 0;
  state.busy = true;
  store(tile, debug::kStatus, debug::kStatusBusy);
  // When the final status has the busy bit, no completion is scheduled, so the tile stays busy and
  // every later instruction on it is reported.
  if ((final_status & debug::kStatusBusy) != 0) return;  // never finishes
  card_.after(kInstructionTime, [this, tile, context, instruction, final_status] {
    Tile& later = tiles_[tile];
    later.busy = false;
    // The failure bits of the final status become the failure code; reads of the data register are
    // then reported until the host writes it or issues another instruction.
    later.failure = final_status & debug::kStatusFailure;
    // A failing instruction is not run, so data and M registers stay unchanged; an unknown word is
    // reported only when the instruction would have succeeded.
    if ((final_status & debug::kStatusFailure) == 0 && !run(later, tile, context, instruction)) {
      card_.violation(
          fmt::format("tile {}: unknown debug instruction 0x{:08x}", tile, instruction));
    }
    store(tile, debug::kStatus, final_status);
  });
}

bool TileDebugModel::run(Tile& state, std::uint16_t tile, std::uint32_t context,
                         std::uint32_t instruction) {
  Context& regs = state.contexts[context];
  if (instruction == word::kLoadAddress) {
    // The address comes from the data register; misaligned or out-of-range addresses are reported
    // but kept.
    state.address = read(tile, debug::kData);
    if (state.address % 4 != 0 || state.address < card::kFirstTileAddress ||
        state.address > card::kLastTileAddress) {
      card_.violation(
          fmt::format("tile {}: debug read of address 0x{:x}, outside tile memory 0x{:x} to 0x{:x}",
                      tile, state.address, card::kFirstTileAddress, card::kLastTileAddress));
    }
  } else if (instruction == word::kLoadWord) {
    // Reads through word(): words preset with set_word first, then the loader's image, else 0.
    regs.m[0] = word(tile, state.address);
  } else if (instruction == word::kProgramCounter) {
    regs.m[0] = regs.pc;
  } else if (instruction == word::kWorkerStatus) {
    regs.m[0] = regs.worker_status;
  } else if ((instruction & ~word::kPutMField) == word::kPutM0) {
    store(tile, debug::kData, regs.m[(instruction & word::kPutMField) >> word::kPutMShift]);
  } else {
    return false;
  }
  return true;
}

}  // namespace zuv::simcard
