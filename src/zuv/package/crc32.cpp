#include "zuv/package/crc32.hpp"

#include <zlib.h>

namespace zuv::package {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  // zlib's CRC-32 is this checksum; crc32_z takes a size_t length.
  return static_cast<std::uint32_t>(::crc32_z(0, bytes.data(), bytes.size()));
}

}  // namespace zuv::package
