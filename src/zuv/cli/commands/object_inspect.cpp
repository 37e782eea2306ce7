/*
 * Reads an object file, summarizes it and prints the summary as JSON indented by two spaces,
 * followed by a newline.
 */
#include <nlohmann/json.hpp>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/object_file_input.hpp"
#include "zuv/elf/inspect.hpp"

namespace zuv::cli {
namespace {

// ordered_json keeps keys in insertion order, so the output lists architecture first and
// relocation types last, not alphabetically.
nlohmann::ordered_json summary_json(const elf::ObjectSummary& summary) {
  nlohmann::ordered_json json;
  json["architecture"] = summary.architecture;
  json["sections"] = summary.sections;
  json["defined_symbols"] = summary.defined_symbols;
  json["undefined_symbols"] = summary.undefined_symbols;
  json["relocation_types"] = summary.relocation_types;
  return json;
}

}  // namespace

void run(const ObjectInspect& args, Context& context) {
  const auto bytes = read_object_file(args.object);
  const auto summary = elf::inspect_object(bytes);
  context.out << summary_json(summary).dump(2) << "\n";
}

}  // namespace zuv::cli
