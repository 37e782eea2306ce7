#pragma once
// How a loaded application and the host hand work to each other: the
// start-up release on gs1, and gs2, which the card clears to 0 when it needs
// the host and the host loads with synchronization credits.
#include <cstdint>

#include "zuv/driver/device.hpp"

namespace zuv::driver {

// The write the card expects before every host-buffer attachment and before
// the start-up release.
void write_attach_prelude(Device& device);

// The start-up release: mark 1 on gs1, read back. Nothing waits for the card
// to take it.
void release_startup(Device& device);

// Loads `credits` into gs2 with a plain register write (no mark range test):
// the synchronizations the application may pass before it next asks for the
// host.
void write_sync_credits(Device& device, std::uint32_t credits);

// Waits until the card clears gs2, asking for the host; a device time-out
// after 10 seconds.
void await_host_request(Device& device);

}  // namespace zuv::driver
