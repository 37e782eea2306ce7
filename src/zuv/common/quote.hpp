#pragma once
// Quoted text: the text between double quotes, with backslash escapes for the
// characters a reader could not otherwise see or tell apart. Which characters
// those are, and how they are written, is the caller's style. Bytes that are
// not UTF-8 show as U+FFFD, so a quoted text is always UTF-8.
#include <string>
#include <string_view>

namespace zuv {

enum class QuoteStyle {
  // Text values of log lines: the quote, the backslash and the ASCII control
  // characters; \t, \r, \n and \0 by name, the others as \u{1b}.
  LogText,
  // Names in result lines and the debug form of errors, which must show every
  // character unambiguously: as LogText, and also the C1 control characters,
  // the invisible formatting and direction characters and the line and
  // paragraph separators.
  Debug,
  // A JSON string: the quote, the backslash and the characters below U+0020;
  // \b, \f, \n, \r and \t by name, the others as \u001b.
  Json,
  // A JSON string inside an HTML script element: as Json, and also "<", ">"
  // and "&" as \u003c, \u003e and \u0026, so that no text can end the element.
  JsonInScript,
};

std::string quote(std::string_view text, QuoteStyle style);

// The quoted text appended to `out`.
void append_quoted(std::string& out, std::string_view text, QuoteStyle style);

}  // namespace zuv
