#include "zuv/common/quote.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "zuv/common/utf8.hpp"

namespace zuv {
namespace {

// The escape that names a character, or null.
const char* named_escape(char32_t c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\0': return "\\0";
    default: return nullptr;
  }
}

bool is_ascii_control(char32_t c) { return c < 0x20 || c == 0x7F; }

// Characters that print nothing visible or change how what follows shows.
bool is_unprintable(char32_t c) {
  return is_ascii_control(c) || (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

bool escaped(char32_t c, QuoteStyle style) {
  switch (style) {
    case QuoteStyle::LogText: return is_ascii_control(c);
    case QuoteStyle::Debug: return is_unprintable(c);
  }
  return false;
}

}  // namespace

std::string quote(std::string_view text, QuoteStyle style) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    if (!c.valid) {
      out += kReplacementCharacterUtf8;
    } else if (const char* name = named_escape(c.code_point)) {
      out += name;
    } else if (escaped(c.code_point, style)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c.code_point));
    } else {
      out.append(text.substr(at, c.width));
    }
    at += c.width;
  }
  out += '"';
  return out;
}

}  // namespace zuv
