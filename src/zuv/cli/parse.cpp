// The command line against the command table. CLI11 matches tokens to
// arguments; everything it would otherwise decide on its own (value checks,
// required arguments, repeated options, messages, exit statuses) is decided
// here so that every rule of the table holds.
#include "zuv/cli/parse.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "zuv/cli/command_table.hpp"
#include "zuv/cli/help.hpp"
#include "zuv/cli/tokens.hpp"
#include "zuv/cli/usage_error.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {
namespace {

// CLI11's view of the table: one subcommand per entry, every argument an
// untyped option whose values are collected as typed.
class Matcher {
 public:
  Matcher() : top_(kAbout, kProgramName) {
    top_.set_help_flag("-h,--help");
    top_.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, kVersion));
    top_.allow_extras();  // reported below, with the table's wording
    for (const auto& entry : command_table()) add(entry.spec);
    add(help_command_spec());
    // Set after the subcommands exist so they do not inherit it: a second
    // subcommand name is then an ordinary value.
    top_.require_subcommand(0, 1);
  }

  void parse(const std::vector<std::string>& tokens) {
    std::vector<std::string> reversed(tokens.rbegin(), tokens.rend());
    top_.parse(reversed);
  }

  std::vector<std::string> top_remaining() const { return extras(top_); }

  // The parsed subcommand, or null.
  const SubcommandSpec* parsed() const {
    for (const auto& [spec, app] : apps_) {
      if (app->parsed()) return spec;
    }
    return nullptr;
  }

  std::vector<std::string> remaining(const SubcommandSpec& spec) const {
    return extras(*apps_.at(&spec));
  }

  const std::vector<std::string>& values(const ArgumentSpec& argument) const {
    return options_.at(&argument)->results();
  }

 private:
  void add(const SubcommandSpec& spec) {
    CLI::App* app = top_.add_subcommand(std::string(spec.name));
    apps_.emplace(&spec, app);
    for (const auto& argument : spec.arguments) {
      CLI::Option* option = nullptr;
      switch (argument.shape) {
        case ArgumentShape::Trailing: continue;
        case ArgumentShape::Positional: option = app->add_option(argument.field); break;
        case ArgumentShape::PositionalList:
          // Takes every positional left once the single ones are filled.
          option = app->add_option(argument.field)->expected(CLI::detail::expected_max_vector_size);
          break;
        case ArgumentShape::Option:
          // One value per occurrence, so a repeatable option never takes the
          // positional after it; repetition is checked against the table.
          option = app->add_option((argument.short_o ? "-o," : "") + argument.long_name())
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
          break;
      }
      options_.emplace(&argument, option);
    }
  }

  // What an app could not place. CLI11 records the first "--" among them as
  // a marker; it is not an argument.
  static std::vector<std::string> extras(const CLI::App& app) {
    std::vector<std::string> extra = app.remaining();
    const auto marker = std::find(extra.begin(), extra.end(), "--");
    if (marker != extra.end()) extra.erase(marker);
    return extra;
  }

  CLI::App top_;
  std::map<const SubcommandSpec*, CLI::App*> apps_;
  std::map<const ArgumentSpec*, CLI::Option*> options_;
};

// Checks what CLI11 collected for a subcommand against the table and reads
// its fields.
Command read_command(const CommandEntry& entry, const Matcher& matcher,
                     const std::vector<std::string>& trailing, const Environment& env) {
  const SubcommandSpec& spec = entry.spec;
  if (const auto extra = matcher.remaining(spec); !extra.empty()) throw UsageError(unexpected_argument(extra.front()));
  RawArguments raw;
  std::vector<std::string> missing;
  for (const auto& argument : spec.arguments) {
    const auto& values =
        argument.shape == ArgumentShape::Trailing ? trailing : matcher.values(argument);
    if (!argument.is_positional() && !argument.repeatable && values.size() > 1) {
      throw UsageError(
          fmt::format("the argument '{}' cannot be used multiple times", argument.display()));
    }
    const bool from_env = argument.env && env.contains(*argument.env);
    if (argument.required && values.empty() && !from_env) missing.push_back(argument.display());
    if (!values.empty()) raw.emplace(argument.field, values);
  }
  if (!missing.empty()) {
    std::string reason = "the following required arguments were not provided:";
    for (const auto& name : missing) reason += "\n  " + name;
    throw UsageError(reason);
  }
  return entry.build(ArgumentReader(spec, raw, env));
}

// The "help" subcommand: the help of the top level or of the subcommand named.
std::string requested_help(const Matcher& matcher) {
  const SubcommandSpec& spec = help_command_spec();
  if (const auto extra = matcher.remaining(spec); !extra.empty()) throw UsageError(unexpected_argument(extra.front()));
  const auto& names = matcher.values(spec.arguments.front());
  if (names.empty()) return top_help();
  const std::string& name = names.front();
  const SubcommandSpec* subject = name == "help" ? &spec : nullptr;
  if (const CommandEntry* entry = find_command(name)) subject = &entry->spec;
  if (subject == nullptr || names.size() > 1) {
    throw UsageError(
        fmt::format("unrecognized subcommand '{}'", to_utf8_lossy(names[subject ? 1 : 0])));
  }
  return subcommand_help(*subject);
}

void write_usage_error(std::ostream& err, std::string_view reason, const SubcommandSpec* subject) {
  err << "error: " << reason << "\n\nUsage: "
      << (subject != nullptr ? subcommand_usage(*subject) : top_usage())
      << "\n\nFor more information, try '--help'.\n";
}

}  // namespace

std::variant<Arguments, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                      const Environment& env, std::ostream& out,
                                                      std::ostream& err) {
  if (args.empty()) {
    err << top_help();
    return ParseExit{2};
  }
  const SubcommandSpec* subject = nullptr;
  try {
    const std::size_t command_at = find_subcommand(args);
    if (command_at < args.size()) {
      const CommandEntry* entry = find_command(args[command_at]);
      if (entry != nullptr) subject = &entry->spec;
      if (args[command_at] == "help") subject = &help_command_spec();
    }
    const PreparedLine line =
        subject != nullptr ? prepare_tokens(args, command_at, *subject) : PreparedLine{args, {}};
    Matcher matcher;
    try {
      matcher.parse(line.tokens);
    } catch (const CLI::CallForHelp&) {
      out << (subject != nullptr ? subcommand_help(*subject) : top_help());
      return ParseExit{0};
    } catch (const CLI::CallForVersion& version) {
      out << version.what() << "\n";
      return ParseExit{0};
    } catch (const CLI::ParseError& error) {
      throw UsageError(error.what());
    }
    const SubcommandSpec* parsed = matcher.parsed();
    if (const auto extra = matcher.top_remaining(); !extra.empty()) {
      const std::string& first = extra.front();
      throw UsageError(looks_like_option(first) || parsed != nullptr
                           ? unexpected_argument(first)
                           : fmt::format("unrecognized subcommand '{}'", to_utf8_lossy(first)));
    }
    if (parsed == nullptr) throw UsageError("a subcommand is required but one was not provided");
    if (parsed == &help_command_spec()) {
      out << requested_help(matcher);
      return ParseExit{0};
    }
    return Arguments{read_command(*find_command(parsed->name), matcher, line.trailing, env)};
  } catch (const UsageError& error) {
    write_usage_error(err, error.what(), subject);
    return ParseExit{2};
  }
}

}  // namespace zuv::cli
