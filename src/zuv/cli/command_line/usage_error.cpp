/*
 * Builds the reason text of usage errors for tokens that fit nowhere and for values that are
 * missing.
 */
#include "zuv/cli/command_line/usage_error.hpp"

#include <fmt/format.h>

#include "zuv/common/utf8.hpp"

namespace zuv::cli {

std::string unexpected_argument(std::string_view token) {
  // For "--level=3" the reason names "--level"; a long token with no '=' stays whole because
  // substr(0, npos) keeps everything.
  if (token.starts_with("--")) token = token.substr(0, token.find('='));
  return fmt::format("unexpected argument '{}' found", to_utf8_lossy(token));
}

std::string missing_value(std::string_view argument) {
  return fmt::format("a value is required for '{}' but none was supplied", argument);
}

}  // namespace zuv::cli
