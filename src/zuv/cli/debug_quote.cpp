#include "zuv/cli/debug_quote.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "zuv/common/utf8.hpp"

namespace zuv::cli {
namespace {

// Characters that print nothing visible or change how what follows shows.
bool is_unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char decoded = decode_utf8(text, at);
    const char32_t c = decoded.code_point;
    // An invalid sequence is copied as the replacement character, while `at` still moves past it
    // by the decoder's width.
    const std::string_view bytes = decoded.valid ? text.substr(at, decoded.width) : kReplacementCharacterUtf8;
    at += decoded.width;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_unprintable(c))
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
          out += bytes;
    }
  }
  out += '"';
  return out;
}

}  // namespace zuv::cli
