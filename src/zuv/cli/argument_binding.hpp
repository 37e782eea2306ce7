#pragma once
// Describes each argument of a subcommand once: how it stands on the command
// line, the parser that reads its text, and the field it fills, named by a
// member pointer. A misspelt field, a parser whose value does not fit the
// field, or a shape that does not fit the field's type (an optional option
// fills a std::optional, a list a std::vector) is a compile error.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zuv/cli/argument_spec.hpp"
#include "zuv/cli/command_table.hpp"

namespace zuv::cli {

// Reads one value; rejects it with a UsageError that names the argument.
template <typename T>
using ValueParser = T (*)(const std::string& text, const ArgumentSpec& spec);

template <typename C>
struct Argument {
  ArgumentSpec spec;
  std::function<void(C& command, const ArgumentSpec& spec, const ArgumentTexts& texts)> store;

  Argument with_short_o() && { spec.short_o = true; return std::move(*this); }
  Argument hidden() && { spec.hidden = true; return std::move(*this); }
  Argument from_env(std::string_view variable) && { spec.env = variable; return std::move(*this); }
};

template <typename C, typename Field, typename T>
Argument<C> bind(ArgumentSpec spec, Field C::*member, ValueParser<T> parse) {
  return {spec, [member, parse](C& command, const ArgumentSpec& argument, const ArgumentTexts& texts) {
            for (const auto& text : texts) {
              if constexpr (std::is_same_v<Field, std::vector<T>>) {
                (command.*member).push_back(parse(text, argument));
              } else {
                command.*member = parse(text, argument);
              }
            }
          }};
}

template <typename C, typename T>
Argument<C> positional(std::string_view field, T C::*member, ValueParser<T> parse) {
  return bind({.field = field, .shape = ArgumentShape::Positional, .required = true}, member, parse);
}

// One or more.
template <typename C, typename T>
Argument<C> positional_list(std::string_view field, std::vector<T> C::*member, ValueParser<T> parse) {
  return bind({.field = field, .shape = ArgumentShape::PositionalList, .required = true}, member, parse);
}

// Every argument after "--", none or more.
template <typename C, typename T>
Argument<C> trailing(std::string_view field, std::vector<T> C::*member, ValueParser<T> parse) {
  return bind({.field = field, .shape = ArgumentShape::Trailing}, member, parse);
}

template <typename C, typename T>
Argument<C> optional_option(std::string_view field, std::optional<T> C::*member, ValueParser<T> parse) {
  return bind({.field = field}, member, parse);
}

template <typename C, typename T>
Argument<C> required_option(std::string_view field, T C::*member, ValueParser<T> parse) {
  return bind({.field = field, .required = true}, member, parse);
}

// The default is text and goes through the parser like a typed value.
template <typename C, typename T>
Argument<C> defaulted_option(std::string_view field, T C::*member, ValueParser<T> parse,
                             std::string_view default_text) {
  return bind({.field = field, .default_text = default_text}, member, parse);
}

template <typename C, typename T>
Argument<C> repeatable_option(std::string_view field, std::vector<T> C::*member, ValueParser<T> parse) {
  return bind({.field = field, .repeatable = true}, member, parse);
}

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
