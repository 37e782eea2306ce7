#pragma once
#include "zuv/driver/platform.hpp"

namespace zuv::driver {

// Blocks every blockable signal of the calling thread for the rest of the
// process, so that a device run and the releases at its end are never cut
// short. Nothing unblocks them again.
void block_device_interrupt_signals(Platform& platform);

}  // namespace zuv::driver
