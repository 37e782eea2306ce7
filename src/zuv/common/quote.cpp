/*
 * Writes text between double quotes by decoding it one UTF-8 character at a time with decode_utf8,
 * then choosing one of four outputs for each character: U+FFFD for a bad sequence, a named escape,
 * the original bytes, or a numeric escape. named_escape is asked before escaped, so a character
 * that has a name never gets a number. is_json then picks the notation of the number. quote is
 * append_quoted into a fresh string.
 */
#include "zuv/common/quote.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "zuv/common/utf8.hpp"

namespace zuv {
namespace {

bool is_json(QuoteStyle style) {
  return style == QuoteStyle::Json || style == QuoteStyle::JsonInScript;
}

// The escape that names a character in the style, or null.
const char* named_escape(char32_t c, QuoteStyle style) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\0':
      return is_json(style) ? nullptr : "\\0";
    case '\b':
      return is_json(style) ? "\\b" : nullptr;
    case '\f':
      return is_json(style) ? "\\f" : nullptr;
    default:
      return nullptr;
  }
}

bool is_ascii_control(char32_t c) { return c < 0x20 || c == 0x7F; }

// Characters that print nothing visible or change how what follows shows.
bool is_unprintable(char32_t c) {
  return is_ascii_control(c) || (c >= 0x80 && c <= 0x9F) || c == 0xAD ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool escaped(char32_t c, QuoteStyle style) {
  switch (style) {
    case QuoteStyle::LogText:
      return is_ascii_control(c);
    case QuoteStyle::Debug:
      return is_unprintable(c);
    case QuoteStyle::Json:
      // Only characters below U+0020 are escaped here, so DEL (0x7F) passes through as itself,
      // unlike in LogText.
      return c < 0x20;
    case QuoteStyle::JsonInScript:
      return c < 0x20 || c == '<' || c == '>' || c == '&';
  }
  return false;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, QuoteStyle style) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    const auto code_point = static_cast<std::uint32_t>(c.code_point);
    // A bad sequence of any width becomes one U+FFFD, and at then skips all c.width bytes of it.
    if (!c.valid) {
      out += kReplacementCharacterUtf8;
    } else if (const char* name = named_escape(c.code_point, style)) {
      out += name;
    } else if (!escaped(c.code_point, style)) {
      out.append(text.substr(at, c.width));
    } else if (is_json(style)) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", code_point);
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code_point);
    }
    at += c.width;
  }
  out += '"';
}

std::string quote(std::string_view text, QuoteStyle style) {
  std::string out;
  append_quoted(out, text, style);
  return out;
}

}  // namespace zuv
