#pragma once
// Byte strings written out in tests: from hexadecimal text, and joined.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::testing {

// The bytes of hexadecimal text, two digits each ("28b5" is 0x28, 0xB5).
inline std::vector<std::uint8_t> hex_bytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The parts' bytes one after another.
template <typename... Parts>
std::vector<std::uint8_t> joined(const Parts&... parts) {
  std::vector<std::uint8_t> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

}  // namespace zuv::testing
