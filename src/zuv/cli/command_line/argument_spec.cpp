/*
 * Derives an argument's names from its field identifier: value_name upper-cases it, long_name adds
 * "--" in front and turns underscores into hyphens, and display joins them according to the
 * argument's shape.
 */
#include "zuv/cli/command_line/argument_spec.hpp"

#include <algorithm>
#include <cctype>

namespace zuv::cli {

std::string ArgumentSpec::value_name() const {
  std::string name(field);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

std::string ArgumentSpec::long_name() const {
  std::string name = "--" + std::string(field);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string ArgumentSpec::display() const {
  const std::string value = "<" + value_name() + ">";
  switch (shape) {
    case ArgumentShape::Positional:
      return value;
    case ArgumentShape::PositionalList:
    case ArgumentShape::Trailing:
      return value + "...";
    case ArgumentShape::Option:
      return long_name() + " " + value;
  }
  // Reached only if shape holds a value outside the four enumerators.
  return value;
}

}  // namespace zuv::cli
