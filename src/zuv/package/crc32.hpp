#pragma once
// The CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, result complemented) that guards legacy tile images.
#include <cstdint>
#include <span>

namespace zuv::package {

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace zuv::package
