/*
 * Parses the host manifest line by line. Each line loses a trailing CR and everything from '#' on,
 * and is then split on Unicode white space. The first significant line must be the header. Every
 * later line is dispatched first by its token count and then by its keyword, and fills a
 * HostExchange. Syntax faults throw HostManifestError of kind Line with the line number and
 * trimmed text. Bad numbers throw kind Number with the integer parser's message. Manifest indexes
 * the first call of each name so that input and output lines can find it.
 */
#include "zuv/cli/host_manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zuv/cli/command_line/values.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {
namespace {

// The Unicode white-space characters: ASCII blanks and controls 0x09..0x0D,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000.
bool is_white_space(char32_t c) {
  return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Byte length of the white-space character at `at`, or 0.
std::size_t white_space_length(std::string_view text, std::size_t at) {
  const Utf8Char c = decode_utf8(text, at);
  // Invalid UTF-8 never counts as white space, so such bytes stay inside a token.
  return c.valid && is_white_space(c.code_point) ? c.width : 0;
}

// Tokens are views into `text`. Stepping one byte at a time inside a token works because a
// continuation byte never starts a valid character. For example, "page 3" followed by U+00A0 and
// then " 4096" gives the tokens page, 3 and 4096.
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    if (const std::size_t blank = white_space_length(text, at)) {
      at += blank;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && white_space_length(text, at) == 0) ++at;
    tokens.push_back(text.substr(start, at - start));
  }
  return tokens;
}

// One significant line: its number, its trimmed text and its tokens.
struct Line {
  std::size_t number = 0;
  std::string_view text;
  std::vector<std::string_view> tokens;

  // Used both for malformed lines and for input or output lines that name an unknown call.
  [[noreturn]] void fail() const {
    throw HostManifestError(HostManifestError::Kind::Line,
                            fmt::format("host manifest line {}: {}", number, text));
  }
};

template <typename T>
T number(std::string_view token) {
  // The limit is the target type's maximum, so the cast below cannot truncate.
  // number<std::uint32_t>("4294967296") throws the too-large message.
  auto parsed = parse_unsigned(token, 10, std::numeric_limits<T>::max());
  if (auto* message = std::get_if<std::string>(&parsed)) {
    throw HostManifestError(HostManifestError::Kind::Number, std::move(*message));
  }
  return static_cast<T>(std::get<std::uint64_t>(parsed));
}

package::HostSlice slice(const Line& line) {
  // Only reached for six-token input and output lines: token 1 is the call name and tokens 2 to 5
  // are the numbers. A braced initializer evaluates left to right, so the leftmost bad number is
  // the one reported.
  return package::HostSlice{.page = number<std::uint32_t>(line.tokens[2]),
                            .page_offset = number<std::uint64_t>(line.tokens[3]),
                            .file_offset = number<std::uint64_t>(line.tokens[4]),
                            .size = number<std::uint64_t>(line.tokens[5])};
}

// The description being built, with the first call of each name at hand
// (names are views into the manifest text, which outlives the parse).
struct Manifest {
  package::HostExchange exchange;
  // Stores indices rather than pointers, because push_back on exchange.calls can reallocate.
  std::unordered_map<std::string_view, std::size_t> first_call_named;

  package::HostCall* find_call(std::string_view name) {
    const auto found = first_call_named.find(name);
    return found == first_call_named.end() ? nullptr : &exchange.calls[found->second];
  }
};

void apply_directive(const Line& line, Manifest& manifest) {
  package::HostExchange& exchange = manifest.exchange;
  const auto& tokens = line.tokens;
  const std::string_view keyword = tokens[0];
  // A known keyword with the wrong number of tokens falls through to fail, the same as an unknown
  // keyword.
  switch (tokens.size()) {
    case 2:
      if (keyword == "startup-mark") {
        // A repeated startup-mark overwrites the earlier one; command lines behave the same way.
        exchange.startup_mark = number<std::uint32_t>(tokens[1]);
        return;
      }
      if (keyword == "attach") {
        exchange.attach_order.push_back(number<std::uint32_t>(tokens[1]));
        return;
      }
      break;
    case 3:
      if (keyword == "page") {
        const auto index = number<std::uint32_t>(tokens[1]);
        exchange.pages.push_back(package::HostPage{index, number<std::uint64_t>(tokens[2])});
        return;
      }
      if (keyword == "command") {
        const auto page = number<std::uint32_t>(tokens[1]);
        const auto offset = number<std::uint64_t>(tokens[2]);
        exchange.command_page = page;
        exchange.command_offset = offset;
        return;
      }
      break;
    case 4:
      if (keyword == "call") {
        const auto command = number<std::uint32_t>(tokens[2]);
        const auto phases = number<std::uint32_t>(tokens[3]);
        // The index is taken before push_back, so it is the new call's position. try_emplace keeps
        // the first index for a repeated name, so later input and output lines attach to the first
        // call of that name; the duplicate is still appended.
        manifest.first_call_named.try_emplace(tokens[1], exchange.calls.size());
        exchange.calls.push_back(
            package::HostCall{std::string(tokens[1]), command, phases, {}, {}});
        return;
      }
      break;
    case 6:
      if (keyword == "input" || keyword == "output") {
        package::HostCall* call = manifest.find_call(tokens[1]);
        // The call must appear before its input and output lines.
        if (call == nullptr) line.fail();
        (keyword == "input" ? call->inputs : call->outputs).push_back(slice(line));
        return;
      }
      break;
    default:
      break;
  }
  line.fail();
}

}  // namespace

package::HostExchange parse_host_manifest(std::string_view text) {
  Manifest manifest;
  bool header_seen = false;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // When no newline remains, the whole rest is consumed, so a last line without a newline is
    // still parsed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // A '#' anywhere starts a comment, even in the middle of a token.
    raw = raw.substr(0, raw.find('#'));

    // `number` counts every physical line, blank and comment lines included, so reported line
    // numbers match the file.
    Line line{number, {}, split_tokens(raw)};
    if (line.tokens.empty()) continue;
    const char* first = line.tokens.front().data();
    const std::string_view& last = line.tokens.back();
    // The text runs from the first token's start to the last token's end, trimming outer white
    // space but keeping the spacing inside.
    line.text =
        std::string_view(first, static_cast<std::size_t>(last.data() + last.size() - first));

    // Blank and comment lines may come before the header; the first significant line must be
    // exactly "ZUV-HOST-EXCHANGE 1".
    if (!header_seen) {
      if (line.tokens.size() != 2 || line.tokens[0] != "ZUV-HOST-EXCHANGE" ||
          line.tokens[1] != "1") {
        line.fail();
      }
      header_seen = true;
      continue;
    }
    apply_directive(line, manifest);
  }
  // Empty text, or text holding only blank and comment lines, throws kind Empty.
  if (!header_seen) throw HostManifestError(HostManifestError::Kind::Empty, "empty host manifest");
  return std::move(manifest.exchange);
}

}  // namespace zuv::cli
