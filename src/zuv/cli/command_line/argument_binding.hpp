#pragma once
// Describes each argument of a subcommand once: how it stands on the command
// line, the parser that reads its text, and the field it fills, named by a
// member pointer. The field's type gives the argument's shape: a plain field
// takes one value, a std::optional may be missing, a std::vector takes a list.
// A misspelt field, or a parser whose value does not fit it, does not compile.
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuv/cli/command_line/argument_spec.hpp"
#include "zuv/cli/command_line/command_table.hpp"

namespace zuv::cli {

// Reads one value; rejects it with a UsageError that names the argument.
template <typename T>
using ValueParser = T (*)(const std::string& text, const ArgumentSpec& spec);

template <typename Field, typename T>
concept ListOf = std::same_as<Field, std::vector<T>>;
template <typename Field, typename T>
concept OneOf = std::same_as<Field, T> || std::same_as<Field, std::optional<T>>;

template <typename C>
struct Argument {
  ArgumentSpec spec;
  std::function<void(C& command, const ArgumentSpec& spec, const ArgumentTexts& texts)> store;

  // The default is text and goes through the parser like a typed value.
  Argument defaults(std::string_view text) && {
    spec.default_text = text;
    spec.required = false;
    return std::move(*this);
  }
  Argument from_env(std::string_view variable) && {
    spec.env = variable;
    return std::move(*this);
  }
  Argument with_short_o() && {
    spec.short_o = true;
    return std::move(*this);
  }
  Argument hidden() && {
    spec.hidden = true;
    return std::move(*this);
  }
};

template <typename C, typename Field, typename T>
Argument<C> bind(ArgumentSpec spec, Field C::*member, ValueParser<T> parse) {
  return {spec,
          [member, parse](C& command, const ArgumentSpec& argument, const ArgumentTexts& texts) {
            for (const auto& text : texts) {
              if constexpr (ListOf<Field, T>) {
                (command.*member).push_back(parse(text, argument));
              } else {
                command.*member = parse(text, argument);
              }
            }
          }};
}

// Matched by position; a list takes every remaining value, one or more.
// The formatter cannot lay out requires-clauses yet.
// clang-format off
template <typename C, typename Field, typename T>
  requires std::same_as<Field, T> || ListOf<Field, T>
Argument<C> positional(std::string_view field, Field C::*member, ValueParser<T> parse) {
  const auto shape = ListOf<Field, T> ? ArgumentShape::PositionalList : ArgumentShape::Positional;
  return bind({.field = field, .shape = shape, .required = true}, member, parse);
}
// clang-format on

// Every argument after "--", none or more.
template <typename C, typename T>
Argument<C> trailing(std::string_view field, std::vector<T> C::*member, ValueParser<T> parse) {
  return bind({.field = field, .shape = ArgumentShape::Trailing}, member, parse);
}

// "--field VALUE": required for a plain field unless it has a default,
// optional for a std::optional, repeatable for a std::vector.
// The formatter cannot lay out requires-clauses yet.
// clang-format off
template <typename C, typename Field, typename T>
  requires OneOf<Field, T> || ListOf<Field, T>
Argument<C> option(std::string_view field, Field C::*member, ValueParser<T> parse) {
  return bind({.field = field, .required = std::same_as<Field, T>, .repeatable = ListOf<Field, T>},
              member, parse);
}
// clang-format on

// The entry of subcommand C, its arguments in declaration order.
template <typename C>
CommandEntry command_entry(std::vector<Argument<C>> arguments) {
  CommandEntry entry{.spec = {.name = C::kName}};
  for (const auto& argument : arguments) entry.spec.arguments.push_back(argument.spec);
  entry.build = [arguments = std::move(arguments)](const std::vector<ArgumentTexts>& texts) {
    C command{};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      arguments[i].store(command, arguments[i].spec, texts[i]);
    }
    return Command(std::move(command));
  };
  return entry;
}

}  // namespace zuv::cli
