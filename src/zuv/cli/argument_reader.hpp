#pragma once
// Reads the typed fields of one subcommand from the values given on the
// command line, the defaults and the environment.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/cli/argument_spec.hpp"
#include "zuv/cli/context.hpp"

namespace zuv::cli {

// The values typed for each argument that was given, in command-line order.
using RawArguments = std::map<std::string, std::vector<std::string>, std::less<>>;

class ArgumentReader {
 public:
  template <typename T>
  using Convert = T (*)(const std::string& text, const ArgumentSpec& spec);

  ArgumentReader(const SubcommandSpec& spec, const RawArguments& raw, const Environment& env)
      : spec_(spec), raw_(raw), env_(env) {}

  // A single value: the one given, else the default, else the environment's.
  // Missing required arguments have been reported before reading.
  template <typename T>
  T one(std::string_view field, Convert<T> convert) const {
    const ArgumentSpec& spec = spec_.argument(field);
    return convert(single_text(spec).value(), spec);
  }

  template <typename T>
  std::optional<T> optional(std::string_view field, Convert<T> convert) const {
    const ArgumentSpec& spec = spec_.argument(field);
    const auto text = single_text(spec);
    if (!text) return std::nullopt;
    return convert(*text, spec);
  }

  template <typename T>
  std::vector<T> list(std::string_view field, Convert<T> convert) const {
    const ArgumentSpec& spec = spec_.argument(field);
    std::vector<T> values;
    for (const auto& text : given(spec)) values.push_back(convert(text, spec));
    return values;
  }

 private:
  const std::vector<std::string>& given(const ArgumentSpec& spec) const;
  std::optional<std::string> single_text(const ArgumentSpec& spec) const;

  const SubcommandSpec& spec_;
  const RawArguments& raw_;
  const Environment& env_;
};

}  // namespace zuv::cli
