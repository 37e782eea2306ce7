/*
 * Drives each tile's debug register block through the Device; every access first computes the
 * register's offset and refuses one that does not fit in 32 bits. Context states are decoded from
 * two-bit fields. A debug instruction is written as prelude, context and then instruction, and
 * completion is spun on the status register. with_tile_context brackets an operation by stopping
 * the context through the run-break register and writing that register back afterwards. The
 * memory, program-counter, worker-status and M-register reads build on it with fixed instruction
 * words and take their result from the debug data register.
 */
#include "zuv/driver/tile_debug.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "zuv/driver/error.hpp"
#include "zuv/driver/poll.hpp"
#include "zuv/driver/tile_debug_registers.hpp"

namespace zuv::driver {
namespace {

// Instruction completion and context stops are short: they are waited for
// by spinning on register reads, never by sleeping.
constexpr Duration kSpinLimit = std::chrono::milliseconds(100);

// A block beyond the window is refused with the register-offset error, as any
// other offset would be.
std::uint32_t checked_offset(std::uint16_t physical_tile, std::uint32_t register_index) {
  // Held in 64 bits so that an offset past 0xFFFFFFFF is seen and refused below rather than
  // truncated onto a lower register.
  const std::uint64_t offset = tdi::register_offset(physical_tile, register_index);
  if (offset > 0xFFFFFFFFu) {
    throw DriverError::invalid(fmt::format("configuration offset 0x{:x}", offset));
  }
  return static_cast<std::uint32_t>(offset);
}

// Context numbers index two-bit fields of a 32-bit register.
void check_context(std::uint32_t context) {
  // Both the 2 * context shift in tile_context_state and the 1u << context bit in
  // with_tile_context rely on this bound.
  if (context >= tdi::kContexts) {
    throw DriverError::invalid(fmt::format("tile context {} out of range", context));
  }
}

void check_tile_address(std::uint32_t address) {
  // Tile memory is read a whole word at a time, so an address with remainder 1, 2 or 3 mod 4 is
  // refused whatever its range.
  if (address % 4 != 0 || address < tdi::kFirstTileAddress || address > tdi::kLastTileAddress) {
    throw DriverError::invalid(fmt::format("invalid tile memory address 0x{:x}", address));
  }
}

}  // namespace

std::uint16_t debug_tile(std::uint32_t physical_tile) {
  // For example, 65537 (0x10001) would truncate to 1.
  if (physical_tile > 0xFFFF) {
    throw DriverError::invalid(
        fmt::format("physical tile {} is beyond the tile debug interface's 16-bit tile numbers",
                    physical_tile));
  }
  return static_cast<std::uint16_t>(physical_tile);
}

std::uint32_t read_tile_debug(Device& device, std::uint16_t physical_tile,
                              std::uint32_t register_index) {
  return device.read_config(checked_offset(physical_tile, register_index));
}

void write_tile_debug(Device& device, std::uint16_t physical_tile, std::uint32_t register_index,
                      std::uint32_t value) {
  device.write_config(checked_offset(physical_tile, register_index), value);
}

void set_break_on_sync(Device& device, std::uint16_t physical_tile, bool enabled) {
  const std::uint32_t controls = read_tile_debug(device, physical_tile, tdi::kBreakRegister);
  const std::uint32_t updated =
      enabled ? controls | tdi::kBreakOnSync : controls & ~tdi::kBreakOnSync;
  write_tile_debug(device, physical_tile, tdi::kBreakRegister, updated);
}

std::uint32_t tile_context_state(Device& device, std::uint16_t physical_tile,
                                 std::uint32_t context) {
  check_context(context);
  // Context n owns bits 2n and 2n+1; for context 3 the word is shifted right by 6 and masked with
  // 3.
  return (read_tile_debug(device, physical_tile, tdi::kContextStates) >> (2 * context)) & 3;
}

bool tile_context_stopped(Device& device, std::uint16_t physical_tile, std::uint32_t context) {
  return tdi::is_stopped(tile_context_state(device, physical_tile, context));
}

bool wait_tile_context_state(Device& device, std::uint16_t physical_tile, std::uint32_t context,
                             std::uint32_t state, Duration timeout) {
  // Sleeps kPollInterval between reads, as the mark waits do, and reports a miss as false rather
  // than throwing, so the caller decides whether it is an error.
  return poll_until(
             device.platform(), timeout, kPollInterval,
             [&] { return tile_context_state(device, physical_tile, context); },
             [&](std::uint32_t observed) { return observed == state; })
      .met;
}

void execute_tile_instruction(Device& device, std::uint16_t physical_tile, std::uint32_t context,
                              std::uint32_t instruction) {
  write_tile_debug(device, physical_tile, tdi::kInstructionPrologue, tdi::kInstructionPrelude);
  write_tile_debug(device, physical_tile, tdi::kInstructionContext, context);
  write_tile_debug(device, physical_tile, tdi::kInstruction, instruction);
  // Spins without sleeping for up to kSpinLimit until the busy bit clears; the last status read is
  // kept so that its failure bit can be checked.
  const auto status = poll_until(
      device.platform(), kSpinLimit, kSpin,
      [&] { return read_tile_debug(device, physical_tile, tdi::kStatus); },
      [](std::uint32_t value) { return (value & tdi::kStatusBusy) == 0; });
  if (!status.met) throw DriverError::timeout("TDI instruction");
  // Only a status that is no longer busy reaches here; its failure bit turns completion into an
  // invalid-data error that shows the whole status word.
  if ((status.last & tdi::kStatusFailure) != 0) {
    throw DriverError::invalid(
        fmt::format("TDI instruction failed with status 0x{:x}", status.last));
  }
}

std::uint32_t with_tile_context(Device& device, std::uint16_t physical_tile, std::uint32_t context,
                                bool inactive_is_quiescent,
                                const std::function<std::uint32_t()>& operation) {
  check_context(context);
  // One bit per context in the run-break and resume registers, unlike the two-bit state fields;
  // e.g. context 2 gives 0x4.
  const std::uint32_t context_bit = 1u << context;
  const std::uint32_t old_run_break = read_tile_debug(device, physical_tile, tdi::kRunBreak);
  const std::uint32_t initial_state = tile_context_state(device, physical_tile, context);
  // A context in state 2 or 3, or in state 0 when the caller allows it, is used as it is: no
  // run-break write, no wait and no resume, and an exception from the operation passes straight
  // through.
  const bool already_stopped =
      tdi::is_stopped(initial_state) || (inactive_is_quiescent && initial_state == 0);
  if (already_stopped) return operation();

  // On a stop that does not happen the request stays and nothing is resumed.
  write_tile_debug(device, physical_tile, tdi::kRunBreak, old_run_break | context_bit);
  const bool stopped =
      poll_until(
          device.platform(), kSpinLimit, kSpin,
          [&] { return tile_context_state(device, physical_tile, context); }, tdi::is_stopped)
          .met;
  if (!stopped) throw DriverError::timeout("stopping tile context");

  // The operation's exception is held rather than left to unwind, so the run-break restore and the
  // resume below run on failure too; result then stays 0 and is never returned.
  std::uint32_t result = 0;
  std::exception_ptr failure;
  try {
    result = operation();
  } catch (...) {
    failure = std::current_exception();
  }
  // A failing restore replaces the operation's outcome.
  write_tile_debug(device, physical_tile, tdi::kRunBreak, old_run_break);
  // Resumed only when the old run-break word lacked this context's bit; e.g. an old word of 0x1
  // with context 0 writes the word back and sends no resume.
  if ((old_run_break & context_bit) == 0) {
    write_tile_debug(device, physical_tile, tdi::kResume, context_bit);
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

std::uint32_t with_stopped_tile_context(Device& device, std::uint16_t physical_tile,
                                        std::uint32_t context,
                                        const std::function<std::uint32_t()>& operation) {
  return with_tile_context(device, physical_tile, context, false, operation);
}

std::uint32_t read_tile_word_in_context(Device& device, std::uint16_t physical_tile,
                                        std::uint32_t context, std::uint32_t address) {
  // The address goes in through the debug data register, and the same register holds the word read
  // once the kReadWord sequence has run.
  write_tile_debug(device, physical_tile, tdi::kDebugData, address);
  for (const std::uint32_t word : tdi_instruction::kReadWord) {
    execute_tile_instruction(device, physical_tile, context, word);
  }
  return read_tile_debug(device, physical_tile, tdi::kDebugData);
}

std::uint32_t read_tile_word_from_context(Device& device, std::uint16_t physical_tile,
                                          std::uint32_t context, std::uint32_t address,
                                          bool inactive_is_quiescent) {
  check_tile_address(address);
  return with_tile_context(device, physical_tile, context, inactive_is_quiescent, [&] {
    return read_tile_word_in_context(device, physical_tile, context, address);
  });
}

std::uint32_t read_tile_word(Device& device, std::uint16_t physical_tile, std::uint32_t address) {
  // Context 0 with inactive_is_quiescent false: an inactive context 0 is still stopped through
  // run-break for the read.
  return read_tile_word_from_context(device, physical_tile, 0, address, false);
}

std::uint32_t read_tile_program_counter(Device& device, std::uint16_t physical_tile,
                                        std::uint32_t context) {
  // The whole kReadProgramCounter sequence runs with the context stopped, and debug data is read
  // before the context is let go.
  return with_stopped_tile_context(device, physical_tile, context, [&] {
    for (const std::uint32_t word : tdi_instruction::kReadProgramCounter) {
      execute_tile_instruction(device, physical_tile, context, word);
    }
    return read_tile_debug(device, physical_tile, tdi::kDebugData);
  });
}

std::uint32_t read_tile_worker_status(Device& device, std::uint16_t physical_tile,
                                      std::uint32_t context) {
  if (context == 0) throw DriverError::invalid("worker status requires a worker context");
  return with_stopped_tile_context(device, physical_tile, context, [&] {
    for (const std::uint32_t word : tdi_instruction::kReadWorkerStatus) {
      execute_tile_instruction(device, physical_tile, context, word);
    }
    return read_tile_debug(device, physical_tile, tdi::kDebugData);
  });
}

std::uint32_t read_tile_m_register(Device& device, std::uint16_t physical_tile,
                                   std::uint32_t context, std::uint32_t register_index) {
  // put_debug_data_m gives no word for an index it cannot encode; that index is refused before any
  // register is touched.
  const auto word = tdi_instruction::put_debug_data_m(register_index);
  if (!word) throw DriverError::invalid("M register index out of range");
  return with_stopped_tile_context(device, physical_tile, context, [&] {
    execute_tile_instruction(device, physical_tile, context, *word);
    return read_tile_debug(device, physical_tile, tdi::kDebugData);
  });
}

}  // namespace zuv::driver
