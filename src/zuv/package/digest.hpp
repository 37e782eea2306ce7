#pragma once
// SHA-256 and the text form of a digest.
#include <span>
#include <string>

#include "zuv/package/model.hpp"

namespace zuv::package {

Digest sha256(std::span<const std::uint8_t> bytes);

// 64 lower-case hexadecimal characters, high digit of each byte first.
std::string hex_digest(const Digest& digest);

}  // namespace zuv::package
