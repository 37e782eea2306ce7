#pragma once
// A command line that does not fit the command table. It ends the run in the
// parsing step with status 2 and never reaches the error report.
#include <stdexcept>
#include <string>
#include <string_view>

namespace zuv::cli {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& reason) : std::runtime_error(reason) {}
};

inline constexpr std::string_view kSubcommandRequired =
    "a subcommand is required but one was not provided";

// The reason for a token that fits nowhere; an unknown "--name=value" is
// named without its value.
std::string unexpected_argument(std::string_view token);

// The reason for an option without its value, or an empty path; `argument`
// as usage errors name it ("--output <OUTPUT>").
std::string missing_value(std::string_view argument);

}  // namespace zuv::cli
