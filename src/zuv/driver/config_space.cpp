// Bounds-tested register access, synchronization marks and the waits on them.
#include <fmt/format.h>

#include <chrono>

#include "zuv/common/log.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::driver {
namespace {

constexpr const char* kTarget = "zuv_driver";
constexpr std::uint32_t kMarkMask = 0xFFFF;
// Mark and autoloader waits read, then sleep this long; they never busy-spin.
constexpr Duration kPollInterval = std::chrono::microseconds(100);

// Formats a register offset as lower-case hex, for example 0x1c, for log fields.
log::Shown hex(std::uint32_t value) { return log::Shown{fmt::format("0x{:x}", value)}; }

}  // namespace

void Device::check_offset(std::uint32_t offset) {
  // For example, 0x6 fails the alignment test, and any offset past reg::kLastOffset fails the
  // bound, so no access leaves the mapped window.
  if (offset % 4 != 0 || offset > reg::kLastOffset) {
    throw DriverError::invalid(fmt::format("configuration offset 0x{:x}", offset));
  }
}

std::uint32_t Device::read_config(std::uint32_t offset) {
  check_offset(offset);
  return platform_->read32(config_, offset);
}

void Device::write_config(std::uint32_t offset, std::uint32_t value) {
  check_offset(offset);
  platform_->write32(config_, offset, value);
}

void Device::write_sync_mark(std::uint32_t register_offset, std::uint32_t mark) {
  // Marks are 16 bits wide: 0xFFFF is accepted, while 0x10000 is refused before anything is
  // written.
  if (mark > kMarkMask) throw DriverError::invalid("HSP mark out of range");
  if (register_offset != reg::kGs1 && register_offset != reg::kGs2) {
    throw DriverError::invalid(fmt::format("0x{:x} is not an HSP synchronization control register", register_offset));
  }
  write_config(register_offset, mark);
  read_config(register_offset);  // the read-back flushes the write; its value is not compared
}

void Device::set_mark(std::uint32_t mark) { write_sync_mark(reg::kGs1, mark); }

// Polls the register until its low 16 bits equal expected. The deadline is fixed once from the
// platform clock, and the time-out message carries the last value read. With a zero timeout,
// exactly one read is made.
void Device::wait_mark(std::uint32_t register_offset, std::uint32_t expected, Duration timeout) {
  log::trace(kTarget, "waiting for HSP mark", [&] {
    return log::Fields{{"register", hex(register_offset)},
                       {"expected", expected},
                       {"timeout_ms", std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()}};
  });
  const Instant deadline = platform_->now() + timeout;
  while (true) {
    // Read before testing the deadline: a match that arrives late still wins.
    const std::uint32_t observed = read_config(register_offset) & kMarkMask;
    // Only the low 16 bits were kept, so bits the card sets above them never block a match.
    if (observed == expected) {
      log::trace(kTarget, "observed HSP mark",
                 [&] { return log::Fields{{"register", hex(register_offset)}, {"observed", observed}}; });
      return;
    }
    if (platform_->now() >= deadline) {
      throw DriverError::timeout(
          fmt::format("HSP register 0x{:x}: expected {}, observed {}", register_offset, expected, observed));
    }
    platform_->sleep_for(kPollInterval);
  }
}

void Device::clear_host_sync_marks() {
  // gs1 is cleared and verified before gs2. If gs1 does not read back 0, the error is thrown and
  // gs2 is left untouched.
  for (const std::uint32_t register_offset : {reg::kGs1, reg::kGs2}) {
    write_config(register_offset, 0);
    const std::uint32_t observed = read_config(register_offset) & kMarkMask;
    if (observed != 0) {
      throw DriverError::invalid(
          fmt::format("HSP register 0x{:x} did not clear: observed {}", register_offset, observed));
    }
  }
}

void Device::wait_autoloader(Duration timeout) {
  const Instant deadline = platform_->now() + timeout;
  while (true) {
    // The busy bit is tested before the deadline, so even a zero timeout makes one read and
    // returns if the bit is already clear.
    if ((read_config(reg::kAutoloaderControl) & reg::kAutoloaderBusy) == 0) return;
    if (platform_->now() >= deadline) throw DriverError::timeout("hardware autoloader");
    platform_->sleep_for(kPollInterval);
  }
}

void Device::full_fence() { platform_->full_fence(); }

}  // namespace zuv::driver
