#pragma once
// A text in double quotes with backslash escapes, for result lines that must
// show every character of a name unambiguously.
#include <string>
#include <string_view>

namespace zuv::cli {

// \" and \\ for the quote and the backslash; \t, \r, \n and \0; \u{...}
// (lower-case hexadecimal) for any other control character, for invisible
// formatting and direction characters and for line and paragraph
// separators; every other character unchanged. Bytes that are not UTF-8
// show as U+FFFD.
std::string debug_quote(std::string_view text);

}  // namespace zuv::cli
