#include "zuv/cli/command_line/argument_matcher.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "zuv/cli/command_line/usage_error.hpp"

namespace zuv::cli {
namespace {

// What a token is, before it is known what it belongs to.
enum class TokenKind {
  Separator,  // "--": every token after it is a value
  Long,       // "--name" or "--name=VALUE"
  Short,      // "-n", a cluster of flags "-hx", or "-oVALUE"
  Value,      // anything else, a negative number such as "-1" included
};

// Characters that cannot begin an option's name.
bool begins_name(char c) { return c != '-' && c != '!' && c != ' ' && c != '\n'; }

TokenKind token_kind(std::string_view token) {
  if (token == "--") return TokenKind::Separator;
  if (token.size() > 2 && token.starts_with("--") && begins_name(token[2])) return TokenKind::Long;
  // No option is named by a digit, so "-1" is a value.
  if (token.size() > 1 && token[0] == '-' && begins_name(token[1]) &&
      !std::isdigit(static_cast<unsigned char>(token[1]))) {
    return TokenKind::Short;
  }
  return TokenKind::Value;
}

std::string take_front(Tokens& tokens) {
  std::string token = std::move(tokens.front());
  tokens.pop_front();
  return token;
}

}  // namespace

ProgramOptions read_program_options(Tokens& tokens) {
  ProgramOptions options;
  // The subcommand name is the first token that does not begin with "-".
  while (!tokens.empty() && tokens.front().size() > 1 && tokens.front()[0] == '-') {
    const std::string token = take_front(tokens);
    const TokenKind kind = token_kind(token);
    if (kind == TokenKind::Separator) {
      throw UsageError(tokens.empty() ? std::string(kSubcommandRequired)
                                      : unexpected_argument(tokens.front()));
    }
    if (token == "--help" || token == "--version") {
      (token == "--help" ? options.help : options.version) = true;
    } else if (kind == TokenKind::Short && (token[1] == 'h' || token[1] == 'V')) {
      // A cluster of flags such as "-hVx" reads on as "-x".
      const std::size_t flags_end = std::min(token.find_first_not_of("hV", 1), token.size());
      for (std::size_t i = 1; i < flags_end; ++i) {
        (token[i] == 'h' ? options.help : options.version) = true;
      }
      if (flags_end < token.size()) tokens.push_front("-" + token.substr(flags_end));
    } else if (!options.unexpected) {
      options.unexpected = token;
    }
  }
  return options;
}

MatchedArguments match_arguments(const SubcommandSpec& spec, Tokens tokens) {
  const std::vector<ArgumentSpec>& arguments = spec.arguments;
  MatchedArguments matched{.values = std::vector<ArgumentTexts>(arguments.size())};
  // The index of the first argument that fits, or the number of arguments.
  const auto find = [&](auto fits) {
    return static_cast<std::size_t>(std::ranges::find_if(arguments, fits) - arguments.begin());
  };
  // Gives the value to the first positional that still takes one.
  const auto add_positional = [&](const std::string& value) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const ArgumentShape shape = arguments[i].shape;
      if (shape == ArgumentShape::PositionalList ||
          (shape == ArgumentShape::Positional && matched.values[i].empty())) {
        matched.values[i].push_back(value);
        return true;
      }
    }
    return false;
  };

  while (!tokens.empty()) {
    const std::string token = take_front(tokens);
    const TokenKind kind = token_kind(token);
    if (kind == TokenKind::Separator) {
      // Every token after it is a value: the trailing argument's when there
      // is one, otherwise the positionals'.
      const std::size_t trailing =
          find([](const ArgumentSpec& a) { return a.shape == ArgumentShape::Trailing; });
      if (trailing < arguments.size()) {
        matched.values[trailing].assign(tokens.begin(), tokens.end());
      } else {
        for (const auto& value : tokens) {
          if (!add_positional(value)) throw UsageError(unexpected_argument(value));
        }
      }
      break;
    }
    if (token == "--help") {
      matched.help = true;
      continue;
    }
    if (kind == TokenKind::Short && token[1] == 'h') {
      // A cluster of flags such as "-hhx" reads on as "-x".
      matched.help = true;
      const std::size_t flags_end = token.find_first_not_of('h', 1);
      if (flags_end != std::string::npos) tokens.push_front("-" + token.substr(flags_end));
      continue;
    }
    // An option's value follows "=" ("--name=VALUE", "-o=VALUE"), fills the
    // rest of a short option's token ("-oVALUE"), or is the next token.
    std::size_t option = arguments.size();
    std::optional<std::string> value;
    if (kind == TokenKind::Long) {
      const auto equals = token.find('=');
      const std::string name = token.substr(0, equals);
      option =
          find([&](const ArgumentSpec& a) { return !a.is_positional() && a.long_name() == name; });
      if (equals != std::string::npos) value = token.substr(equals + 1);
    } else if (kind == TokenKind::Short) {
      if (token[1] == 'o') option = find([](const ArgumentSpec& a) { return a.short_o; });
      if (token.size() > 2) value = token.substr(token[2] == '=' ? 3 : 2);
    } else if (add_positional(token)) {
      continue;
    }
    if (option == arguments.size()) {
      if (!matched.unexpected) matched.unexpected = token;
    } else if (value) {
      matched.values[option].push_back(std::move(*value));
    } else if (tokens.empty()) {
      throw UsageError(missing_value(arguments[option].display()));
    } else {
      matched.values[option].push_back(take_front(tokens));
    }
  }
  return matched;
}

}  // namespace zuv::cli
