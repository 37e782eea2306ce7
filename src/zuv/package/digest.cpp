/*
 * Writes each digest byte as two lower-case hex digits, high nibble first, into one string
 * reserved for 64 characters.
 */
#include "zuv/package/digest.hpp"

namespace zuv::package {

std::string hex_digest(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace zuv::package
