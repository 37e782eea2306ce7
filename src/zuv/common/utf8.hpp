#pragma once
// UTF-8 validation with the position and length of the first bad sequence,
// and lossy conversion that replaces each bad sequence with U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zuv {

struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; empty when the input ends inside a sequence.
  std::optional<std::size_t> error_length;

  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string message() const;
};

std::optional<Utf8Error> check_utf8(std::string_view bytes);

std::string to_utf8_lossy(std::string_view bytes);

}  // namespace zuv
