#pragma once
// SHA-256 of bytes in memory: the program's one digest.
#include <array>
#include <cstdint>
#include <span>

namespace zuv {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Throws std::bad_alloc when the crypto library cannot compute the digest, so
// no caller ever compares or stores a digest that was not computed.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace zuv
