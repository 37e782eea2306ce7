/*
 * Thin wrappers that tie the attach prelude, the gs1 start-up mark, the gs2 credits and the wait
 * for gs2 to reach 0 to their fixed registers, values and the 10-second limit.
 */
#include "zuv/driver/handshake.hpp"

#include <chrono>

#include "zuv/driver/registers.hpp"
#include "zuv/driver/sync_marks.hpp"

namespace zuv::driver {
namespace {

constexpr Duration kHandshakeTimeout = std::chrono::seconds(10);

}  // namespace

void write_attach_prelude(Device& device) {
  device.write_config(reg::kAttachPrelude, reg::kAttachPreludeValue);
}

void release_startup(Device& device) { set_mark(device, 1); }

void write_sync_credits(Device& device, std::uint32_t credits) {
  device.write_config(reg::kGs2, credits);
}

void await_host_request(Device& device) { wait_mark(device, reg::kGs2, 0, kHandshakeTimeout); }

}  // namespace zuv::driver
