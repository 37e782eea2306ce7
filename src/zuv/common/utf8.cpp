/*
 * Decodes UTF-8 by classifying the lead byte, narrowing the allowed range of the second byte, and
 * then requiring continuation bytes. check_utf8 and to_utf8_lossy both step through the input with
 * decode_utf8 and advance by the width it returns, which is never zero, so their loops always end.
 * check_utf8 stops at the first bad sequence, while to_utf8_lossy replaces each bad sequence with
 * one U+FFFD.
 */
#include "zuv/common/utf8.hpp"

#include <fmt/format.h>

namespace zuv {
namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

Utf8Char bad_sequence(std::size_t width, bool incomplete) {
  return {kReplacementCharacter, width, false, incomplete};
}

}  // namespace

Utf8Char decode_utf8(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
  const unsigned char first = byte(0);
  // An ASCII byte is its own code point, one byte wide.
  if (first < 0x80) return {first, 1};
  std::size_t width = 0;
  // The range of the second byte; it excludes overlong forms, surrogates and
  // values above U+10FFFF.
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
    // Continuation bytes, the overlong leads C0 and C1, and F5 to FF cannot begin a character, so
    // each is a bad sequence of one byte.
    return bad_sequence(1, false);
  }
  // The mask keeps the lead byte's payload bits: 0x1F for width 2, 0x0F for 3, 0x07 for 4. For E2
  // 82 AC: 0x02, then 0x82, then 0x20AC.
  char32_t code_point = first & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) {
    // When the input ends after k bytes, those k bytes form an incomplete bad sequence.
    if (at + k >= bytes.size()) return bad_sequence(k, true);
    const unsigned char b = byte(k);
    const bool fits = k == 1 ? (b >= low && b <= high) : is_continuation(b);
    // The width k leaves out the byte that does not fit, so that byte is decoded again as the
    // start of the next sequence.
    if (!fits) return bad_sequence(k, false);
    code_point = code_point << 6 | (b & 0x3F);
  }
  return {code_point, width};
}

std::string Utf8Error::message() const {
  if (error_length) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_length,
                       valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // Most text is ASCII, which needs no decoding.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes, at);
    // An incomplete sequence leaves error_length empty, which selects the "incomplete" message.
    if (!c.valid) return Utf8Error{at, c.incomplete ? std::nullopt : std::optional(c.width)};
    at += c.width;
  }
  return std::nullopt;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, at);
    if (c.valid) {
      out.append(bytes.substr(at, c.width));
    } else {
      out.append(kReplacementCharacterUtf8);
    }
    at += c.width;
  }
  return out;
}

}  // namespace zuv
