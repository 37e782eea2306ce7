
#include "zuv/elf/definition.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/linker.hpp"
#include "zuv/elf/name_table.hpp"

namespace zuv::elf {
namespace {

struct SectionRef {
  std::size_t object_index;
  std::uint32_t section_index;
};

// Global and weak definitions in sections, by name; a name defined twice fails.
NameTable<SectionRef> global_definitions(std::span<const ElfFile> objects) {
  std::size_t symbol_count = 0;
  for (const ElfFile& file : objects) symbol_count += file.symbols().size();
  NameTable<SectionRef> definitions(symbol_count);
  for (std::size_t object = 0; object < objects.size(); ++object) {
    const ElfFile& file = objects[object];
    const auto& symbols = file.symbols();
    for (std::uint32_t i = 1; i < symbols.size(); ++i) {
      const Symbol& symbol = symbols[i];
      if (!is_definition(file, symbol) || symbol.binding() == kStbLocal) continue;
      const auto name = file.try_symbol_name(symbol);
      const auto section = file.symbol_section(i);
      if (!name || !section) continue;
      if (!definitions.insert(*name, SectionRef{object, *section})) {
        link_error("duplicate symbol " + std::string(*name));
      }
    }
  }
  return definitions;
}

}  // namespace

SectionSet::SectionSet(std::span<const ElfFile> objects) {
  members_.reserve(objects.size());
  for (const auto& object : objects) members_.emplace_back(object.sections().size(), false);
}

bool SectionSet::insert(std::size_t object_index, std::uint32_t section_index) {
  auto& bits = members_.at(object_index);
  if (bits.at(section_index)) return false;
  bits[section_index] = true;
  ++size_;
  return true;
}

bool SectionSet::contains(std::size_t object_index, std::uint32_t section_index) const {
  return object_index < members_.size() && section_index < members_[object_index].size() &&
         members_[object_index][section_index];
}

SectionSet reachable_sections(std::span<const ElfFile> objects,
                              const std::vector<std::string>& root_symbols) {
  try {
    const auto definitions = global_definitions(objects);
    std::vector<SectionRef> worklist;
    for (const auto& root : root_symbols) {
      const SectionRef* found = definitions.find(root);
      if (found == nullptr) link_error("missing retained symbol " + root);
      worklist.push_back(*found);
    }
    SectionSet kept(objects);
    while (!worklist.empty()) {
      const SectionRef next = worklist.back();
      worklist.pop_back();
      const ElfFile& file = objects[next.object_index];
      file.section(next.section_index);  // a bad index is the reader's error
      if (!kept.insert(next.object_index, next.section_index)) continue;
      for (const std::uint32_t table : file.relocation_sections_for(next.section_index)) {
        for (const Relocation entry : file.relocation_entries(table)) {
          if (entry.symbol == 0) continue;
          const Symbol& symbol = file.symbol(entry.symbol);
          if (const auto section = file.symbol_section(entry.symbol)) {
            worklist.push_back({next.object_index, *section});
            continue;
          }
          if (const SectionRef* found = definitions.find(file.symbol_name(symbol))) {
            worklist.push_back(*found);
          }
        }
      }
    }
    return kept;
  } catch (const ElfReadError&) {
    rethrow_as_object();
  }
}

}  // namespace zuv::elf
