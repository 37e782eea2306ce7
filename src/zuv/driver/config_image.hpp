#pragma once
// Configuration images ("ZUVCFG1"): register writes captured elsewhere,
// replayed onto the card right after it is initialised.
#include <cstdint>
#include <span>

#include "zuv/driver/device.hpp"

namespace zuv::driver {

// Applies the image's writes in file order, except those to the two HSP
// registers, then clears both HSP registers: the synchronization handshake
// never sees a captured write. A write to an invalid offset ends the replay,
// the writes before it staying on the card.
void replay_configuration(Device& device, std::span<const std::uint8_t> image);

// The four bytes at `offset` as a little-endian u32; "truncated data" when
// fewer than four bytes are there.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset);

}  // namespace zuv::driver
