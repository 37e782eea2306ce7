/*
 * Reports a failed signal-blocking platform call as the driver's I/O error, passing on the errno
 * it left.
 */
#include "zuv/driver/signals.hpp"

#include <cerrno>

#include "zuv/driver/error.hpp"

namespace zuv::driver {

void block_device_interrupt_signals(Platform& platform) {
  if (platform.block_all_signals() != 0) throw_io_error("block device interrupt signals", errno);
}

}  // namespace zuv::driver
