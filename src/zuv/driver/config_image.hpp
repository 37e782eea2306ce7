#pragma once
// Little-endian fields of images the driver reads.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zuv::driver {

// The four bytes at `offset` as a little-endian u32; "truncated data" when
// fewer than four bytes are there.
std::uint32_t read_u32(std::span<const std::byte> bytes, std::uint64_t offset);

}  // namespace zuv::driver
