#include "zuv/cli/argument_matcher.hpp"

#include <cctype>
#include <string_view>

#include "zuv/cli/usage_error.hpp"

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

class Matcher {
 public:
  Matcher(const SubcommandSpec& spec, Tokens tokens)
      : arguments_(spec.arguments), tokens_(std::move(tokens)) {
    matched_.values.resize(arguments_.size());
  }

  MatchedArguments run() {
    while (!tokens_.empty()) {
      const std::string token = take_front(tokens_);
      switch (token_kind(token)) {
        case TokenKind::Separator: return after_separator();
        case TokenKind::Long: long_option(token); break;
        case TokenKind::Short: short_option(token); break;
        case TokenKind::Value:
          if (!add_positional(token)) note_unexpected(token);
          break;
      }
    }
    return std::move(matched_);
  }

 private:
  void long_option(const std::string& token) {
    if (token == "--help") {
      matched_.help = true;
      return;
    }
    const auto equals = token.find('=');
    const std::string name = token.substr(0, equals);
    const std::size_t option =
        find_option([&](const ArgumentSpec& a) { return a.long_name() == name; });
    if (option == arguments_.size()) return note_unexpected(token);
    matched_.values[option].push_back(equals == std::string::npos ? value_of(option)
                                                                  : token.substr(equals + 1));
  }

  // "-h" may lead a cluster ("-hx" reads on as "-x"); "-o" takes the rest of
  // its token as its value ("-oPATH", "-o=PATH"), else the next token.
  void short_option(const std::string& token) {
    std::string rest = token.substr(2);
    if (token[1] == 'h') {
      matched_.help = true;
      if (!rest.empty()) tokens_.push_front("-" + rest);
      return;
    }
    const std::size_t option =
        token[1] == 'o' ? find_option([](const ArgumentSpec& a) { return a.short_o; })
                        : arguments_.size();
    if (option == arguments_.size()) return note_unexpected(token);
    if (rest.starts_with('=')) rest.erase(0, 1);
    matched_.values[option].push_back(token.size() > 2 ? rest : value_of(option));
  }

  std::string value_of(std::size_t option) {
    if (tokens_.empty()) throw UsageError(missing_value(arguments_[option].display()));
    return take_front(tokens_);
  }

  // Every token after "--" is a value: the trailing argument's when there is
  // one, otherwise the positionals'.
  MatchedArguments after_separator() {
    const std::size_t trailing =
        find([](const ArgumentSpec& a) { return a.shape == ArgumentShape::Trailing; });
    if (trailing < arguments_.size()) {
      matched_.values[trailing].assign(tokens_.begin(), tokens_.end());
    } else {
      for (const auto& token : tokens_) {
        if (!add_positional(token)) throw UsageError(unexpected_argument(token));
      }
    }
    return std::move(matched_);
  }

  // Gives the value to the first positional that still takes one.
  bool add_positional(const std::string& token) {
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
      const ArgumentShape shape = arguments_[i].shape;
      if (shape == ArgumentShape::PositionalList ||
          (shape == ArgumentShape::Positional && matched_.values[i].empty())) {
        matched_.values[i].push_back(token);
        return true;
      }
    }
    return false;
  }

  // The index of the first argument that fits, or the number of arguments.
  template <typename Fits>
  std::size_t find(Fits fits) const {
    std::size_t i = 0;
    while (i < arguments_.size() && !fits(arguments_[i])) ++i;
    return i;
  }

  template <typename Fits>
  std::size_t find_option(Fits fits) const {
    return find([&](const ArgumentSpec& a) { return a.shape == ArgumentShape::Option && fits(a); });
  }

  void note_unexpected(const std::string& token) {
    if (!matched_.unexpected) matched_.unexpected = token;
  }

  const std::vector<ArgumentSpec>& arguments_;
  Tokens tokens_;
  MatchedArguments matched_;
};

}  // namespace

ProgramOptions read_program_options(Tokens& tokens) {
  ProgramOptions options;
  // The subcommand name is the first token that does not begin with "-".
  while (!tokens.empty() && tokens.front().size() > 1 && tokens.front()[0] == '-') {
    const std::string token = take_front(tokens);
    const TokenKind kind = token_kind(token);
    if (kind == TokenKind::Separator) {
      throw UsageError(tokens.empty() ? std::string(kSubcommandRequired) : unexpected_argument(tokens.front()));
    }
    if (token == "--help" || token == "--version") {
      (token == "--help" ? options.help : options.version) = true;
    } else if (kind == TokenKind::Short && (token[1] == 'h' || token[1] == 'V')) {
      // A cluster such as "-hV" reads on as "-V".
      (token[1] == 'h' ? options.help : options.version) = true;
      if (token.size() > 2) tokens.push_front("-" + token.substr(2));
    } else if (!options.unexpected) {
      options.unexpected = token;
    }
  }
  return options;
}

MatchedArguments match_arguments(const SubcommandSpec& spec, Tokens tokens) {
  return Matcher(spec, std::move(tokens)).run();
}

}  // namespace zuv::cli
