#pragma once
// Synchronization between host and card through their registers: the 16-bit
// marks they hand each other on the two HSP registers (gs1 carries the host's
// marks to the card, gs2 the card's requests to the host), and the wait for
// the hardware autoloader to go idle. Every wait reads the register, then
// sleeps 100 microseconds, against a deadline on the monotonic clock.
#include <cstdint>

#include "zuv/driver/device.hpp"
#include "zuv/driver/platform.hpp"

namespace zuv::driver {

// Writes a mark of at most 0xFFFF to one of the two HSP registers and reads
// it back; anything else is refused before the card is touched.
void write_sync_mark(Device& device, std::uint32_t register_offset, std::uint32_t mark);

// write_sync_mark on gs1.
void set_mark(Device& device, std::uint32_t mark);

// The mark a register holds: its low 16 bits.
std::uint32_t read_mark(Device& device, std::uint32_t register_offset);

// Polls until the low 16 bits of the register equal `expected`. At least one
// read happens, and a read that matches wins even after the deadline.
void wait_mark(Device& device, std::uint32_t register_offset, std::uint32_t expected,
               Duration timeout);

// Clears both HSP registers and checks that they read back as 0.
void clear_host_sync_marks(Device& device);

// Polls until the autoloader's busy bit is clear.
void wait_autoloader(Device& device, Duration timeout);

}  // namespace zuv::driver
