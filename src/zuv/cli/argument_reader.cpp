/*
 * Finds the texts given for an argument and picks the one value a single-valued field reads,
 * falling back to its default and then to its environment variable.
 */
#include "zuv/cli/argument_reader.hpp"

namespace zuv::cli {

const std::vector<std::string>& ArgumentReader::given(const ArgumentSpec& spec) const {
  // A shared static empty list keeps the returned reference valid for fields that were not given.
  static const std::vector<std::string> kNone;
  const auto it = raw_.find(spec.field);
  return it == raw_.end() ? kNone : it->second;
}

std::optional<std::string> ArgumentReader::single_text(const ArgumentSpec& spec) const {
  const auto& values = given(spec);
  if (!values.empty()) return values.front();
  if (spec.default_text) return spec.default_text;
  if (spec.env) {
    const auto it = env_.find(*spec.env);
    if (it != env_.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace zuv::cli
