#include "zuv/driver/sync_marks.hpp"

#include <fmt/format.h>

#include <chrono>

#include "zuv/common/log.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::driver {
namespace {

constexpr const char* kTarget = "zuv_driver";
constexpr std::uint32_t kMarkMask = 0xFFFF;
// Waits read, then sleep this long; they never busy-spin.
constexpr Duration kPollInterval = std::chrono::microseconds(100);

log::Shown hex(std::uint32_t value) { return log::Shown{fmt::format("0x{:x}", value)}; }

struct PollResult {
  bool met;
  std::uint32_t last;  // the value of the final read
};

// Reads the register until `met` holds for its value or the deadline has
// passed. The read comes before the deadline test: a match that arrives late
// still wins.
template <typename Met>
PollResult poll_register(Device& device, std::uint32_t register_offset, Duration timeout, Met met) {
  Platform& platform = device.platform();
  const Instant deadline = platform.now() + timeout;
  while (true) {
    const std::uint32_t value = device.read_config(register_offset);
    if (met(value)) return {true, value};
    if (platform.now() >= deadline) return {false, value};
    platform.sleep_for(kPollInterval);
  }
}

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

void wait_mark(Device& device, std::uint32_t register_offset, std::uint32_t expected,
               Duration timeout) {
  log::trace(kTarget, "waiting for HSP mark", [&] {
    return log::Fields{
        {"register", hex(register_offset)},
        {"expected", expected},
        {"timeout_ms", std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()}};
  });
  const PollResult poll = poll_register(device, register_offset, timeout, [&](std::uint32_t value) {
    return (value & kMarkMask) == expected;
  });
  const std::uint32_t observed = poll.last & kMarkMask;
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
    const std::uint32_t observed = device.read_config(register_offset) & kMarkMask;
    if (observed != 0) {
      throw DriverError::invalid(
          fmt::format("HSP register 0x{:x} did not clear: observed {}", register_offset, observed));
    }
  }
}

void wait_autoloader(Device& device, Duration timeout) {
  const PollResult poll =
      poll_register(device, reg::kAutoloaderControl, timeout,
                    [](std::uint32_t value) { return (value & reg::kAutoloaderBusy) == 0; });
  if (!poll.met) throw DriverError::timeout("hardware autoloader");
}

}  // namespace zuv::driver
