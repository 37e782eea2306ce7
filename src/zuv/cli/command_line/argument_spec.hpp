#pragma once
// How one argument of a subcommand appears on the command line: what the
// matcher, the usage errors and the generated help know of it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::cli {

enum class ArgumentShape {
  Positional,      // one value, matched by position
  PositionalList,  // every remaining positional value
  Trailing,        // every argument after "--"
  Option,          // "--long-name VALUE" (or "--long-name=VALUE")
};

struct ArgumentSpec {
  std::string_view field;  // the identifier; value name and long form derive from it
  ArgumentShape shape = ArgumentShape::Option;
  bool required = false;
  bool repeatable = false;
  bool hidden = false;                             // parsed like any other, not listed in help
  bool short_o = false;                            // also "-o"
  std::optional<std::string_view> default_text{};  // goes through the value parser
  std::optional<std::string_view> env{};           // variable read when the option is missing

  bool is_positional() const { return shape != ArgumentShape::Option; }
  std::string value_name() const;  // "OUTPUT_DIRECTORY"
  std::string long_name() const;   // "--output-directory"
  // How usage errors name it: "--output <OUTPUT>", "<SOURCE>", "<OBJECTS>...".
  std::string display() const;
};

// The texts an argument stands for: the values typed for it in command-line
// order, else its default or its environment variable's value.
using ArgumentTexts = std::vector<std::string>;

// One subcommand: its name and its arguments in declaration order.
struct SubcommandSpec {
  std::string_view name{};
  std::vector<ArgumentSpec> arguments{};
};

}  // namespace zuv::cli
