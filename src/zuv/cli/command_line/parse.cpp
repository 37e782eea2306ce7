// The command line against the command table. The options before the
// subcommand name are the program's own (help and version); the tokens after
// it are matched against the subcommand's arguments. Checks come in a fixed
// order: malformed tokens, then a version or help request, then tokens that
// fit nowhere, repeated options, missing arguments, and last the values.
#include "zuv/cli/command_line/parse.hpp"

#include <fmt/format.h>

#include <utility>

#include "zuv/cli/command_line/argument_matcher.hpp"
#include "zuv/cli/command_line/command_table.hpp"
#include "zuv/cli/command_line/help.hpp"
#include "zuv/cli/command_line/usage_error.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {
namespace {

std::string unrecognized_subcommand(std::string_view name) {
  return fmt::format("unrecognized subcommand '{}'", to_utf8_lossy(name));
}

// The help the "help" subcommand asks for: the program's, or one subcommand's.
std::string requested_help(const std::vector<std::string>& names) {
  if (names.empty()) return top_help();
  const std::string& name = names.front();
  const SubcommandSpec* subject = name == "help" ? &help_command_spec() : nullptr;
  if (const CommandEntry* entry = find_command(name)) subject = &entry->spec;
  if (subject == nullptr || names.size() > 1) {
    throw UsageError(unrecognized_subcommand(names[subject != nullptr ? 1 : 0]));
  }
  return subcommand_help(*subject);
}

// The texts of every argument: as typed, else the default, else the
// environment's; repeated single options and missing arguments are refused.
std::vector<ArgumentTexts> argument_texts(const SubcommandSpec& spec,
                                          const std::vector<ArgumentTexts>& typed,
                                          const Environment& env) {
  std::vector<ArgumentTexts> texts;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < spec.arguments.size(); ++i) {
    const ArgumentSpec& argument = spec.arguments[i];
    if (!argument.is_positional() && !argument.repeatable && typed[i].size() > 1) {
      throw UsageError(
          fmt::format("the argument '{}' cannot be used multiple times", argument.display()));
    }
    ArgumentTexts& text = texts.emplace_back(typed[i]);
    if (text.empty() && argument.default_text) text.emplace_back(*argument.default_text);
    if (text.empty() && argument.env) {
      const auto it = env.find(std::string(*argument.env));
      if (it != env.end()) text.push_back(it->second);
    }
    if (argument.required && text.empty()) missing.push_back(argument.display());
  }
  if (!missing.empty()) {
    std::string reason = "the following required arguments were not provided:";
    for (const auto& name : missing) reason += "\n  " + name;
    throw UsageError(reason);
  }
  return texts;
}

void write_usage_error(std::ostream& err, std::string_view reason, const SubcommandSpec* subject) {
  err << "error: " << reason
      << "\n\nUsage: " << (subject != nullptr ? subcommand_usage(*subject) : top_usage())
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
    Tokens tokens(args.begin(), args.end());
    const ProgramOptions program = read_program_options(tokens);
    const CommandEntry* entry = tokens.empty() ? nullptr : find_command(tokens.front());
    if (entry != nullptr) {
      subject = &entry->spec;
    } else if (!tokens.empty() && tokens.front() == "help") {
      subject = &help_command_spec();
    }
    MatchedArguments matched;
    if (subject != nullptr) {
      tokens.pop_front();
      matched = match_arguments(*subject, std::move(tokens));
    }

    if (program.version) {
      out << fmt::format("{} {}\n", kProgramName, kVersion);
      return ParseExit{0};
    }
    if (program.help || matched.help) {
      out << (subject != nullptr ? subcommand_help(*subject) : top_help());
      return ParseExit{0};
    }
    if (program.unexpected) throw UsageError(unexpected_argument(*program.unexpected));
    if (subject == nullptr) {
      throw UsageError(tokens.empty() ? std::string(kSubcommandRequired)
                                      : unrecognized_subcommand(tokens.front()));
    }
    if (matched.unexpected) throw UsageError(unexpected_argument(*matched.unexpected));
    if (entry == nullptr) {
      out << requested_help(matched.values.front());
      return ParseExit{0};
    }
    return Arguments{entry->build(argument_texts(entry->spec, matched.values, env))};
  } catch (const UsageError& error) {
    write_usage_error(err, error.what(), subject);
    return ParseExit{2};
  }
}

}  // namespace zuv::cli
