#pragma once
// How one argument of a subcommand appears on the command line.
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
  std::string field;  // the identifier; value name and long form derive from it
  ArgumentShape shape = ArgumentShape::Option;
  bool required = false;
  bool repeatable = false;
  bool hidden = false;  // parsed like any other, not listed in help
  bool short_o = false;  // also "-o"
  std::optional<std::string> default_text;  // goes through the value parser
  std::optional<std::string> env;           // variable read when the option is missing

  bool is_positional() const { return shape != ArgumentShape::Option; }
  std::string value_name() const;  // "OUTPUT_DIRECTORY"
  std::string long_name() const;   // "--output-directory"
  // How usage errors name it: "--output <OUTPUT>", "<SOURCE>", "<OBJECTS>...".
  std::string display() const;

  // Modifiers for building the table.
  ArgumentSpec with_short_o() const;
  ArgumentSpec hide() const;
  ArgumentSpec from_env(std::string variable) const;
};

// The kinds of argument in the command table.
ArgumentSpec positional(std::string field);
ArgumentSpec positional_list(std::string field);  // one or more
ArgumentSpec trailing(std::string field);         // none or more, after "--"
ArgumentSpec optional_option(std::string field);
ArgumentSpec required_option(std::string field);
ArgumentSpec defaulted_option(std::string field, std::string default_text);
ArgumentSpec repeatable_option(std::string field);

// One subcommand: its name and its arguments in declaration order.
struct SubcommandSpec {
  std::string_view name;
  std::vector<ArgumentSpec> arguments;

  const ArgumentSpec& argument(std::string_view field) const;
};

}  // namespace zuv::cli
