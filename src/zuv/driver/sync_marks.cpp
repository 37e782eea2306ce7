/*
 * Writes, reads and waits on the host and card HSP marks and the autoloader busy bit, all through
 * the Device's configuration access. Writes are checked against the mark range and the two HSP
 * registers before any access, then read back. Reads keep only the low 16 bits. Waits go through
 * poll_until with the sleeping interval, and an unmet poll becomes a timeout DriverError.
 */
#include "zuv/driver/sync_marks.hpp"

#include <fmt/format.h>

#include <chrono>

#include "zuv/common/log.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/poll.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::driver {
namespace {

constexpr const char* kTarget = "zuv_driver";
// A mark is the low 16 bits of an HSP register; write_sync_mark refuses a larger value rather than
// truncating it, so 0x10000 throws instead of writing 0.
constexpr std::uint32_t kMarkMask = 0xFFFF;

log::Shown hex(std::uint32_t value) { return log::Shown{fmt::format("0x{:x}", value)}; }

}  // namespace

void write_sync_mark(Device& device, std::uint32_t register_offset, std::uint32_t mark) {
  if (mark > kMarkMask) throw DriverError::invalid("HSP mark out of range");
  if (register_offset != reg::kGs1 && register_offset != reg::kGs2) {
    throw DriverError::invalid(
        fmt::format("0x{:x} is not an HSP synchronization control register", register_offset));
  }
  device.write_config(register_offset, mark);
  device.read_config(
      register_offset);  // the read-back flushes the write; its value is not compared
}

void set_mark(Device& device, std::uint32_t mark) { write_sync_mark(device, reg::kGs1, mark); }

std::uint32_t read_mark(Device& device, std::uint32_t register_offset) {
  return device.read_config(register_offset) & kMarkMask;
}

void wait_mark(Device& device, std::uint32_t register_offset, std::uint32_t expected,
               Duration timeout) {
  log::trace(kTarget, "waiting for HSP mark", [&] {
    return log::Fields{
        {"register", hex(register_offset)},
        {"expected", expected},
        {"timeout_ms", std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()}};
  });
  const auto poll = poll_until(
      device.platform(), timeout, kPollInterval, [&] { return read_mark(device, register_offset); },
      [&](std::uint32_t observed) { return observed == expected; });
  // The final read is kept even on timeout, so the error shows what the register last held, e.g.
  // expected 5, observed 4.
  const std::uint32_t observed = poll.last;
  if (!poll.met) {
    throw DriverError::timeout(fmt::format("HSP register 0x{:x}: expected {}, observed {}",
                                           register_offset, expected, observed));
  }
  log::trace(kTarget, "observed HSP mark", [&] {
    return log::Fields{{"register", hex(register_offset)}, {"observed", observed}};
  });
}

void clear_host_sync_marks(Device& device) {
  for (const std::uint32_t register_offset : {reg::kGs1, reg::kGs2}) {
    device.write_config(register_offset, 0);
    // Only the low 16 bits are checked, so upper bits still set after writing 0 do not fail the
    // clear.
    const std::uint32_t observed = read_mark(device, register_offset);
    if (observed != 0) {
      throw DriverError::invalid(
          fmt::format("HSP register 0x{:x} did not clear: observed {}", register_offset, observed));
    }
  }
}

void wait_autoloader(Device& device, Duration timeout) {
  const auto poll = poll_until(
      device.platform(), timeout, kPollInterval,
      [&] { return device.read_config(reg::kAutoloaderControl); },
      [](std::uint32_t value) { return (value & reg::kAutoloaderBusy) == 0; });
  if (!poll.met) throw DriverError::timeout("hardware autoloader");
}

}  // namespace zuv::driver
