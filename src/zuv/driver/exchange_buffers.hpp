#pragma once
// The card's sixteen exchange buffers: their registers, and the guard that
// parks them while tile images stream in and puts them back afterwards.
#include <array>
#include <cstdint>

#include "zuv/driver/device.hpp"

namespace zuv::driver {

namespace xb {
inline constexpr std::uint32_t kInstances = 16;
// Register offset of exchange-buffer instance `instance` (0 to 15).
std::uint32_t address(std::uint64_t instance);
// The setting that routes `request_id` (its low six bits) in all four fields.
std::uint32_t control(std::uint32_t request_id);
}  // namespace xb

class ExchangeBufferGuard {
 public:
  // Saves ccsr, parks all sixteen exchange buffers and clears ccsr bits 1
  // and 10. A failure leaves parked what was parked: no guard exists to
  // restore it.
  explicit ExchangeBufferGuard(Device& device);
  // Restores everything once more; a failure is ignored.
  ~ExchangeBufferGuard();
  ExchangeBufferGuard(const ExchangeBufferGuard&) = delete;
  ExchangeBufferGuard& operator=(const ExchangeBufferGuard&) = delete;

  // Instances 0 to 7 back to their operational setting.
  void restore_primary();
  // All sixteen back to their operational setting, then the saved ccsr.
  void restore_all();

 private:
  Device& device_;
  std::array<std::uint32_t, xb::kInstances> operational_{};
  std::uint32_t saved_ccsr_ = 0;
};

}  // namespace zuv::driver
