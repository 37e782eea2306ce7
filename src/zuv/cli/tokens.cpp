/*
 * Turns the raw command line into tokens for the matcher: it finds the subcommand, then normalizes
 * what follows against that subcommand's spec. An attached value, as in --name=value or -o=value,
 * is split into two tokens, and an option's value is taken from the next token. A "--" either
 * hands the rest to the trailing argument or is checked against how many positional slots are
 * still open, which is why positionals are counted as they pass.
 */
#include "zuv/cli/tokens.hpp"

#include <fmt/format.h>

#include <cctype>
#include <limits>

#include "zuv/cli/usage_error.hpp"

namespace zuv::cli {
namespace {

// Compares the token exactly with each non-positional argument's long name, or with "-o" where
// that argument has short_o, and returns null when none matches.
const ArgumentSpec* option_taking(const SubcommandSpec& spec, std::string_view token) {
  for (const auto& argument : spec.arguments) {
    if (argument.is_positional()) continue;
    if (token == argument.long_name() || (argument.short_o && token == "-o")) return &argument;
  }
  return nullptr;
}

// How many positional values the subcommand takes at most.
std::size_t positional_capacity(const SubcommandSpec& spec) {
  std::size_t capacity = 0;
  for (const auto& argument : spec.arguments) {
    // A list accepts any number of values, so the capacity becomes the largest size_t.
    if (argument.shape == ArgumentShape::PositionalList) return std::numeric_limits<std::size_t>::max();
    if (argument.shape == ArgumentShape::Positional) ++capacity;
  }
  return capacity;
}

bool has_trailing(const SubcommandSpec& spec) {
  for (const auto& argument : spec.arguments) {
    if (argument.shape == ArgumentShape::Trailing) return true;
  }
  return false;
}

// A negative number such as "-1" is a value, as the matcher reads it.
bool is_positional_token(std::string_view token) {
  // token[1] is read only when the token has two or more characters and starts with '-', so the
  // index is in range.
  return !looks_like_option(token) || std::isdigit(static_cast<unsigned char>(token[1]));
}

}  // namespace

// A lone "-" does not count as an option.
bool looks_like_option(std::string_view token) { return token.size() > 1 && token[0] == '-'; }

std::size_t find_subcommand(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A "--" before any subcommand is an error: the token after it is named as unexpected, or,
    // when none follows, the missing subcommand is reported.
    if (args[i] == "--") {
      if (i + 1 < args.size()) throw UsageError(unexpected_argument(args[i + 1]));
      throw UsageError("a subcommand is required but one was not provided");
    }
    // Returns the index of the first non-option token, or args.size() when there is none.
    if (!looks_like_option(args[i])) return i;
  }
  return args.size();
}

PreparedLine prepare_tokens(const std::vector<std::string>& args, std::size_t command_at,
                            const SubcommandSpec& spec) {
  PreparedLine line;
  // Everything up to and including the subcommand is kept as it stands.
  line.tokens.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(command_at + 1));
  std::size_t positionals = 0;
  for (std::size_t i = command_at + 1; i < args.size(); ++i) {
    const std::string& token = args[i];
    if (token == "--") {
      const auto rest = args.begin() + static_cast<std::ptrdiff_t>(i + 1);
      // With a trailing argument, every token after "--" goes to it, and the "--" itself is
      // dropped.
      if (has_trailing(spec)) {
        line.trailing.assign(rest, args.end());
        break;
      }
      const std::size_t capacity = positional_capacity(spec);
      const std::size_t after = args.size() - i - 1;
      // The first test keeps capacity - positionals from wrapping. For example, with capacity 2,
      // one positional seen and three tokens after "--", 3 > 1 holds, so the second token after
      // "--" is the first surplus one and is named.
      if (positionals <= capacity && after > capacity - positionals) {
        throw UsageError(unexpected_argument(*(rest + static_cast<std::ptrdiff_t>(capacity - positionals))));
      }
      line.tokens.insert(line.tokens.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    const auto equals = token.find('=');
    // The token is split only when the part before '=' names a known option; otherwise it is kept
    // whole.
    if (token.starts_with("--") && equals != std::string::npos &&
        option_taking(spec, std::string_view(token).substr(0, equals)) != nullptr) {
      line.tokens.push_back(token.substr(0, equals));
      line.tokens.push_back(token.substr(equals + 1));
      continue;
    }
    if (token.starts_with("-o=") && option_taking(spec, "-o") != nullptr) {
      line.tokens.push_back("-o");
      line.tokens.push_back(token.substr(3));
      continue;
    }
    line.tokens.push_back(token);
    if (const ArgumentSpec* option = option_taking(spec, token)) {
      if (i + 1 == args.size()) {
        throw UsageError(fmt::format("a value is required for '{}' but none was supplied",
                                     option->display()));
      }
      // The next token is taken as the value even if it starts with '-', and it is not counted as
      // a positional.
      line.tokens.push_back(args[++i]);
    } else if (is_positional_token(token)) {
      ++positionals;
    }
  }
  return line;
}

}  // namespace zuv::cli
