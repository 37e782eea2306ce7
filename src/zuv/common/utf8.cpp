#include "zuv/common/utf8.hpp"

#include <fmt/format.h>

namespace zuv {
namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the sequence at `at`: 1 to 4 when valid; otherwise the error with
// the number of bytes that form the maximal invalid prefix (none when the
// input ends first).
struct Step {
  std::size_t width = 0;
  std::optional<std::size_t> error_length;
  bool ok = true;
};

Step step_at(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {1, {}, true};
  std::size_t width = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (at + k >= s.size()) return {0, std::nullopt, false};
    const unsigned char b = byte(k);
    const bool fits = k == 1 ? (b >= low && b <= high) : is_continuation(b);
    if (!fits) return {0, k, false};
  }
  return {width, {}, true};
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_length) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_length, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Step step = step_at(bytes, at);
    if (!step.ok) return Utf8Error{at, step.error_length};
    at += step.width;
  }
  return std::nullopt;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Step step = step_at(bytes, at);
    if (step.ok) {
      out.append(bytes.substr(at, step.width));
      at += step.width;
    } else {
      out.append("\xEF\xBF\xBD");
      at = step.error_length ? at + *step.error_length : bytes.size();
    }
  }
  return out;
}

}  // namespace zuv
