#include "simcard/tile_debug_model.hpp"

#include <fmt/format.h>

#include "simcard/sim_card.hpp"
#include "zuv/driver/loader.hpp"
#include "zuv/driver/tile_debug.hpp"

namespace zuv::simcard {
namespace {

namespace tdi = driver::tdi;

using namespace std::chrono_literals;
// A stop request stops a running context after a while; inactive and
// stopped contexts stay as they are.
constexpr std::uint32_t kRunning = 1;
constexpr Duration kStopDelay = 3us;
constexpr Duration kInstructionTime = 2us;
constexpr std::uint32_t kLastTile = (0x80000 - tdi::kBlockBase) / tdi::kBlockStride - 1;

// The debug instructions the card knows (besides the M-register reads).
constexpr std::uint32_t kLoadAddress = 0x41010070;
constexpr std::uint32_t kLoadWord = 0x01F01000;
constexpr std::uint32_t kProgramCounter = 0x41000000;
constexpr std::uint32_t kWorkerStatus = 0x41000001;
constexpr std::uint32_t kPutM0 = 0x43008070;

std::uint32_t offset_of(std::uint16_t tile, std::uint32_t register_index) {
  return static_cast<std::uint32_t>(tdi::register_offset(tile, register_index));
}

}  // namespace

bool TileDebugModel::covers(std::uint32_t offset) {
  return offset >= tdi::kBlockBase && offset < tdi::kBlockBase + tdi::kBlockStride * (kLastTile + 1);
}

std::uint32_t TileDebugModel::read(std::uint16_t tile, std::uint32_t register_index) const {
  return card_.register_value(offset_of(tile, register_index));
}

void TileDebugModel::store(std::uint16_t tile, std::uint32_t register_index, std::uint32_t value) {
  card_.set_register(offset_of(tile, register_index), value);
}

std::uint32_t TileDebugModel::context_state(std::uint16_t tile, std::uint32_t context) const {
  return (read(tile, tdi::kContextStates) >> (2 * context)) & 3;
}

void TileDebugModel::set_context_state(std::uint16_t tile, std::uint32_t context, std::uint32_t state) {
  const std::uint32_t states = read(tile, tdi::kContextStates) & ~(3u << (2 * context));
  store(tile, tdi::kContextStates, states | ((state & 3) << (2 * context)));
}

void TileDebugModel::set_program_counter(std::uint16_t tile, std::uint32_t context, std::uint32_t pc) {
  tiles_[tile].contexts[context].pc = pc;
}

void TileDebugModel::set_worker_status(std::uint16_t tile, std::uint32_t context, std::uint32_t status) {
  tiles_[tile].contexts[context].worker_status = status;
}

void TileDebugModel::set_m_register(std::uint16_t tile, std::uint32_t context, std::uint32_t index,
                                    std::uint32_t value) {
  tiles_[tile].contexts[context].m[index] = value;
}

void TileDebugModel::set_word(std::uint16_t tile, std::uint32_t address, std::uint32_t value) {
  words_[{tile, address}] = value;
}

std::uint32_t TileDebugModel::word(std::uint16_t tile, std::uint32_t address) const {
  if (const auto stored = words_.find({tile, address}); stored != words_.end()) return stored->second;
  const auto& loaded = card_.tile_loader().tiles();
  const auto found = loaded.find(tile);
  if (found == loaded.end() || address < driver::loader::kImageAddress) return 0;
  const std::uint64_t at = address - driver::loader::kImageAddress;
  const auto& bytes = found->second.bytes;
  if (at + 4 > bytes.size()) return 0;
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

std::vector<std::string> TileDebugModel::stopped_by_host() const {
  std::vector<std::string> stopped;
  for (const auto& [tile, state] : tiles_) {
    for (const auto& [context, before] : state.state_before_stop)
      stopped.push_back(fmt::format("{}/{}", tile, context));
  }
  return stopped;
}

void TileDebugModel::written(std::uint32_t offset, std::uint32_t value) {
  const auto tile = static_cast<std::uint16_t>((offset - tdi::kBlockBase) / tdi::kBlockStride);
  const std::uint32_t register_index = (offset - tdi::kBlockBase) % tdi::kBlockStride / 4;
  switch (register_index) {
    case tdi::kRunBreak:
      request_stops(tile, value);
      break;
    case tdi::kResume:
      resume(tile, value);
      break;
    case tdi::kInstructionPrologue:
      if (value != tdi::kInstructionPrelude)
        card_.violation(fmt::format("tile {}: register 9 written with {}", tile, value));
      tiles_[tile].prologue = true;
      break;
    case tdi::kInstruction:
      execute(tile, value);
      break;
    case tdi::kContextStates:
    case tdi::kStatus:
      card_.violation(fmt::format("tile {}: host wrote read-only debug register {}", tile, register_index));
      break;
    default:
      break;
  }
}

void TileDebugModel::request_stops(std::uint16_t tile, std::uint32_t run_break) {
  for (std::uint32_t context = 0; context < kContexts; ++context) {
    if ((run_break >> context & 1) == 0 || context_state(tile, context) != kRunning) continue;
    if (unstoppable_.contains({tile, context})) continue;
    card_.after(kStopDelay, [this, tile, context] {
      const std::uint32_t state = context_state(tile, context);
      if ((read(tile, tdi::kRunBreak) >> context & 1) == 0 || state != kRunning) return;
      tiles_[tile].state_before_stop[context] = state;
      set_context_state(tile, context, 2);
    });
  }
}

void TileDebugModel::resume(std::uint16_t tile, std::uint32_t contexts) {
  Tile& state = tiles_[tile];
  for (std::uint32_t context = 0; context < kContexts; ++context) {
    if ((contexts >> context & 1) == 0) continue;
    const auto before = state.state_before_stop.find(context);
    if (before == state.state_before_stop.end()) {
      card_.violation(fmt::format("tile {}: resume of context {} that the host did not stop", tile, context));
      continue;
    }
    if ((read(tile, tdi::kRunBreak) >> context & 1) != 0) {
      card_.violation(fmt::format("tile {}: resume of context {} with its stop still requested", tile, context));
    }
    set_context_state(tile, context, before->second);
    state.state_before_stop.erase(before);
  }
}

void TileDebugModel::execute(std::uint16_t tile, std::uint32_t instruction) {
  Tile& state = tiles_[tile];
  const std::uint32_t context = read(tile, tdi::kInstructionContext);
  instructions_.push_back(fmt::format("{}/{}: 0x{:08x}", tile, context, instruction));
  if (!state.prologue) card_.violation(fmt::format("tile {}: instruction without register 9 written first", tile));
  state.prologue = false;
  if (state.busy) card_.violation(fmt::format("tile {}: instruction while the last one is busy", tile));
  if (context >= kContexts || context_state(tile, context) == kRunning) {
    card_.violation(fmt::format("tile {}: instruction 0x{:08x} in running context {}", tile, instruction, context));
    return;
  }
  const std::uint32_t final_status = final_status_.contains(tile) ? final_status_[tile] : 0;
  state.busy = true;
  store(tile, tdi::kStatus, tdi::kStatusBusy);
  if ((final_status & tdi::kStatusBusy) != 0) return;  // never finishes
  card_.after(kInstructionTime, [this, tile, context, instruction, final_status] {
    Tile& later = tiles_[tile];
    later.busy = false;
    if ((final_status & tdi::kStatusFailure) == 0 && !run(later, tile, context, instruction)) {
      card_.violation(fmt::format("tile {}: unknown debug instruction 0x{:08x}", tile, instruction));
    }
    store(tile, tdi::kStatus, final_status);
  });
}

bool TileDebugModel::run(Tile& state, std::uint16_t tile, std::uint32_t context, std::uint32_t instruction) {
  Context& regs = state.contexts[context];
  if (instruction == kLoadAddress) {
    state.address = read(tile, tdi::kDebugData);
  } else if (instruction == kLoadWord) {
    regs.m[0] = word(tile, state.address);
  } else if (instruction == kProgramCounter) {
    regs.m[0] = regs.pc;
  } else if (instruction == kWorkerStatus) {
    regs.m[0] = regs.worker_status;
  } else if ((instruction & ~0x00F00000u) == kPutM0) {
    store(tile, tdi::kDebugData, regs.m[(instruction >> 20) & 0xF]);
  } else {
    return false;
  }
  return true;
}

}  // namespace zuv::simcard
