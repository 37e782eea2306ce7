/*
 * Parks all sixteen exchange buffers by pointing each instance at request ID 63 and clearing two
 * ccsr bits, and later puts them back. The operational settings are computed rather than read from
 * the card: instances 0 to 7 route request ID 0, and 8 to 15 route ID 1.
 */
#include "zuv/driver/exchange_buffers.hpp"

#include "zuv/driver/registers.hpp"

namespace zuv::driver {
namespace {

constexpr std::uint32_t kParkedRequestId = 63;
constexpr std::uint32_t kCcsrLoadMask = 0xFFFFFBFD;  // bits 1 and 10 cleared

}  // namespace

std::uint32_t xb::address(std::uint64_t instance) {
  // Two banks of eight: instance 3 is 0x5404 + 3 × 0x400 = 0x6004, and instance 9 is 0x1B804 +
  // 0x400 = 0x1BC04.
  if (instance < 8) return static_cast<std::uint32_t>(0x5404 + 0x400 * instance);
  return static_cast<std::uint32_t>(0x1B804 + 0x400 * (instance - 8));
}

std::uint32_t xb::control(std::uint32_t request_id) {
  const std::uint32_t r = request_id & 0x3F;
  // Four six-bit fields at bits 3, 9, 15 and 21, plus bit 1. For example, ID 1 gives 0x20820A and
  // ID 0 gives just 2.
  return 2 | r << 3 | r << 9 | r << 15 | r << 21;
}

ExchangeBufferGuard::ExchangeBufferGuard(Device& device) : device_(device) {
  saved_ccsr_ = device_.read_config(reg::kCcsr);
  for (std::uint32_t n = 0; n < xb::kInstances; ++n) {
    operational_[n] = xb::control(n >> 3);
    device_.write_config(xb::address(n), xb::control(kParkedRequestId));
  }
  device_.write_config(reg::kCcsr, saved_ccsr_ & kCcsrLoadMask);
  device_.read_config(reg::kCcsr);
}

ExchangeBufferGuard::~ExchangeBufferGuard() {
  try {
    restore_all();
  } catch (...) {
    // Released on every exit of a load, failures included; nothing to report to.
  }
}

void ExchangeBufferGuard::restore_primary() {
  for (std::uint32_t n = 0; n < 8; ++n) device_.write_config(xb::address(n), operational_[n]);
}

void ExchangeBufferGuard::restore_all() {
  for (std::uint32_t n = 0; n < xb::kInstances; ++n) {
    device_.write_config(xb::address(n), operational_[n]);
  }
  device_.write_config(reg::kCcsr, saved_ccsr_);
  device_.read_config(reg::kCcsr);
}

}  // namespace zuv::driver
