/*
 * Derives the names an argument shows on the command line and in usage errors from its field, and
 * builds the argument specs of the command table. Each derived name is recomputed from field on
 * every call, so the long form, value name and display always agree with it. The modifiers return
 * changed copies and leave the spec they are called on as it was. SubcommandSpec::argument maps a
 * field back to its spec and treats a missing one as a logic_error rather than a usage error.
 */
#include "zuv/cli/argument_spec.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zuv::cli {

std::string ArgumentSpec::value_name() const {
  std::string name = field;
  // toupper is given unsigned char so bytes above 127 are never passed to it as negative values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

std::string ArgumentSpec::long_name() const {
  std::string name = "--" + field;
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string ArgumentSpec::display() const {
  const std::string value = "<" + value_name() + ">";
  switch (shape) {
    case ArgumentShape::Positional: return value;
    case ArgumentShape::PositionalList:
    case ArgumentShape::Trailing: return value + "...";
    case ArgumentShape::Option: return long_name() + " " + value;
  }
  // Reached only for a shape outside the enumerators; it falls back to the bare value form.
  return value;
}

ArgumentSpec ArgumentSpec::with_short_o() const {
  ArgumentSpec copy = *this;
  copy.short_o = true;
  return copy;
}

ArgumentSpec ArgumentSpec::hide() const {
  ArgumentSpec copy = *this;
  copy.hidden = true;
  return copy;
}

ArgumentSpec ArgumentSpec::from_env(std::string variable) const {
  ArgumentSpec copy = *this;
  copy.env = std::move(variable);
  return copy;
}

namespace {
ArgumentSpec make(std::string field, ArgumentShape shape, bool required) {
  ArgumentSpec spec;
  spec.field = std::move(field);
  spec.shape = shape;
  spec.required = required;
  return spec;
}
}  // namespace

ArgumentSpec positional(std::string field) {
  return make(std::move(field), ArgumentShape::Positional, true);
}

ArgumentSpec positional_list(std::string field) {
  return make(std::move(field), ArgumentShape::PositionalList, true);
}

// Unlike the positional kinds, a trailing list is not required, so it may receive no values at
// all.
ArgumentSpec trailing(std::string field) {
  return make(std::move(field), ArgumentShape::Trailing, false);
}

ArgumentSpec optional_option(std::string field) {
  return make(std::move(field), ArgumentShape::Option, false);
}

ArgumentSpec required_option(std::string field) {
  return make(std::move(field), ArgumentShape::Option, true);
}

ArgumentSpec defaulted_option(std::string field, std::string default_text) {
  ArgumentSpec spec = make(std::move(field), ArgumentShape::Option, false);
  spec.default_text = std::move(default_text);
  return spec;
}

ArgumentSpec repeatable_option(std::string field) {
  ArgumentSpec spec = make(std::move(field), ArgumentShape::Option, false);
  spec.repeatable = true;
  return spec;
}

// The search is linear, and with duplicate fields the first matching spec wins.
const ArgumentSpec& SubcommandSpec::argument(std::string_view field) const {
  for (const auto& spec : arguments) {
    if (spec.field == field) return spec;
  }
  throw std::logic_error("no argument " + std::string(field) + " in " + std::string(name));
}

}  // namespace zuv::cli
