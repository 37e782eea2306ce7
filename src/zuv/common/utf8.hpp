#pragma once
// UTF-8 decoding: one character at a time, validation with the position and
// length of the first bad sequence, and lossy conversion.
//
// A bad sequence is its maximal invalid prefix: the bytes that could still
// begin a valid character, or the one byte that cannot. Each bad sequence
// stands for one U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zuv {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementCharacterUtf8 = "\xEF\xBF\xBD";

// The character that starts at some position of a byte string.
struct Utf8Char {
  char32_t code_point = 0;  // kReplacementCharacter for a bad sequence
  std::size_t width = 0;    // bytes taken, 1 to 4; never 0
  bool valid = true;
  bool incomplete = false;  // a bad sequence cut off by the end of the bytes
};

// Decodes the character at `at`, which must be inside `bytes`.
Utf8Char decode_utf8(std::string_view bytes, std::size_t at);

struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; empty when the input ends inside a sequence.
  std::optional<std::size_t> error_length;

  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string message() const;
};

std::optional<Utf8Error> check_utf8(std::string_view bytes);

// The bytes with each bad sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace zuv
