#pragma once
// The text form of a digest.
#include <string>

#include "zuv/package/model.hpp"

namespace zuv::package {

// 64 lower-case hexadecimal characters, high digit of each byte first.
std::string hex_digest(const Digest& digest);

}  // namespace zuv::package
