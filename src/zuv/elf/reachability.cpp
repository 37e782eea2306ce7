
#include <map>
#include <optional>
#include <utility>
#include <vector>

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

// Sections waiting to be looked at, last in first out. A pair pushed again
// while it waits moves to the top, where a plain stack would take its newer
// copy first, and its older entry turns stale: so the pairs are taken in the
// plain stack's order while the list holds each waiting pair once, plus at
// most as many stale entries before they are swept out.
class Worklist {
 public:
  explicit Worklist(std::span<const ElfFile> objects) {
    stamps_.reserve(objects.size());
    for (const auto& object : objects) stamps_.emplace_back(object.sections().size(), 0);
  }

  void push(SectionRef ref) {
    std::uint64_t& stamp = stamp_of(ref);
    if (stamp != 0) ++stale_;
    stamp = ++last_stamp_;
    entries_.push_back({ref, stamp});
    if (stale_ > entries_.size() / 2) sweep();
  }

  std::optional<SectionRef> pop() {
    while (!entries_.empty()) {
      const Entry entry = entries_.back();
      entries_.pop_back();
      std::uint64_t& stamp = stamp_of(entry.ref);
      if (stamp != entry.stamp) {
        --stale_;
        continue;
      }
      stamp = 0;
      return entry.ref;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    SectionRef ref;
    std::uint64_t stamp;  // the push that made it
  };

  // The stamp of the pair's live entry; 0 when it does not wait.
  std::uint64_t& stamp_of(SectionRef ref) {
    auto& stamps = stamps_[ref.object_index];
    if (ref.section_index < stamps.size()) return stamps[ref.section_index];
    return stray_stamps_[{ref.object_index, ref.section_index}];
  }

  void sweep() {
    std::erase_if(entries_, [&](const Entry& entry) { return stamp_of(entry.ref) != entry.stamp; });
    stale_ = 0;
  }

  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint64_t>> stamps_;  // by object and section
  // Pairs past their object's section table (symbols may name any index;
  // taking one fails).
  std::map<std::pair<std::size_t, std::uint32_t>, std::uint64_t> stray_stamps_;
  std::uint64_t last_stamp_ = 0;
  std::size_t stale_ = 0;
};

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
    Worklist worklist(objects);
    for (const auto& root : root_symbols) {
      const SectionRef* found = definitions.find(root);
      if (found == nullptr) link_error("missing retained symbol " + root);
      worklist.push(*found);
    }
    SectionSet kept(objects);
    // Pairs already kept are not pushed again: taking them would change nothing.
    const auto reach = [&](SectionRef ref) {
      if (!kept.contains(ref.object_index, ref.section_index)) worklist.push(ref);
    };
    while (const auto next = worklist.pop()) {
      const ElfFile& file = objects[next->object_index];
      file.section(next->section_index);  // a bad index is the reader's error
      kept.insert(next->object_index, next->section_index);
      for (const std::uint32_t table : file.relocation_sections_for(next->section_index)) {
        for (const Relocation entry : file.relocation_entries(table)) {
          if (entry.symbol == 0) continue;
          const Symbol& symbol = file.symbol(entry.symbol);
          if (const auto section = file.symbol_section(entry.symbol)) {
            reach({next->object_index, *section});
            continue;
          }
          if (const SectionRef* found = definitions.find(file.symbol_name(symbol))) {
            reach(*found);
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
