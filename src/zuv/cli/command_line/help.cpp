/*
 * Generates top-level and per-subcommand help and usage text from SubcommandSpec data. section
 * lays out two-column rows with the second column aligned. positional_usage, option_left and
 * option_right turn each argument into its usage token or the text of its row. subcommand_usage
 * lists required options before positionals. subcommand_help skips hidden arguments and always
 * appends the help option.
 */
#include "zuv/cli/command_line/help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "zuv/cli/command_line/command_table.hpp"

namespace zuv::cli {
namespace {

using Row = std::pair<std::string, std::string>;

// Two-column rows under a heading, the second column aligned.
std::string section(std::string_view heading, const std::vector<Row>& rows) {
  // width is the longest left text. For example, left texts "ab" and "abcd" give a width of 4, so
  // "ab" is padded with two spaces.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string out = fmt::format("{}:\n", heading);
  for (const auto& [left, right] : rows) {
    std::string line =
        right.empty() ? "  " + left : fmt::format("  {:<{}}  {}", left, width, right);
    out += line + "\n";
  }
  return out;
}

std::string positional_usage(const ArgumentSpec& spec) {
  const std::string value = spec.value_name();
  switch (spec.shape) {
    case ArgumentShape::Positional:
      return "<" + value + ">";
    case ArgumentShape::PositionalList:
      // A required list shows as "<OBJECTS>...", an optional one as "[OBJECTS]...".
      return spec.required ? "<" + value + ">..." : "[" + value + "]...";
    case ArgumentShape::Trailing:
      return "[-- <" + value + ">...]";
    case ArgumentShape::Option:
      break;
  }
  // Options have no positional form; the bare value name is only a fallback.
  return value;
}

std::string option_left(const ArgumentSpec& spec) {
  // Options without -o are indented four spaces, the width of "-o, ", so that long names line up.
  return fmt::format("{}{} <{}>", spec.short_o ? "-o, " : "    ", spec.long_name(),
                     spec.value_name());
}

std::string option_right(const ArgumentSpec& spec) {
  // When both are set, the default is shown instead of the environment variable.
  if (spec.default_text) return fmt::format("[default: {}]", *spec.default_text);
  if (spec.env) return fmt::format("[env: {}]", *spec.env);
  return "";
}

}  // namespace

// Built on first call. Its single list argument collects the subcommand names that help is asked
// about.
const SubcommandSpec& help_command_spec() {
  static const SubcommandSpec spec{
      "help", {ArgumentSpec{.field = "command", .shape = ArgumentShape::PositionalList}}};
  return spec;
}

std::string top_usage() { return fmt::format("{} <COMMAND>", kProgramName); }

std::string top_help() {
  std::vector<Row> commands;
  for (const auto& entry : command_table()) commands.emplace_back(entry.spec.name, "");
  commands.emplace_back("help", "Print this message or the help of the given subcommand(s)");
  return fmt::format(
      "{}\n\nUsage: {}\n\n{}\n{}", kAbout, top_usage(), section("Commands", commands),
      section("Options", {{"-h, --help", "Print help"}, {"-V, --version", "Print version"}}));
}

std::string subcommand_usage(const SubcommandSpec& spec) {
  std::string usage = fmt::format("{} {} [OPTIONS]", kProgramName, spec.name);
  for (const auto& argument : spec.arguments) {
    // Required options come first in the usage line, each written as display() gives it.
    if (!argument.is_positional() && argument.required) usage += " " + argument.display();
  }
  for (const auto& argument : spec.arguments) {
    if (argument.is_positional()) usage += " " + positional_usage(argument);
  }
  return usage;
}

std::string subcommand_help(const SubcommandSpec& spec) {
  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const auto& argument : spec.arguments) {
    if (argument.hidden) continue;
    if (argument.is_positional()) {
      std::string left = positional_usage(argument);
      // In the Arguments section, a trailing argument drops the "-- <...>" usage form and shows
      // like an optional list.
      if (argument.shape == ArgumentShape::Trailing) left = "[" + argument.value_name() + "]...";
      positionals.emplace_back(std::move(left), "");
    } else {
      options.emplace_back(option_left(argument), option_right(argument));
    }
  }
  // Added after the subcommand's own options, so it is always the last option row.
  options.emplace_back("-h, --help", "Print help");
  std::string out = fmt::format("Usage: {}\n\n", subcommand_usage(spec));
  if (!positionals.empty()) out += section("Arguments", positionals) + "\n";
  out += section("Options", options);
  return out;
}

}  // namespace zuv::cli
