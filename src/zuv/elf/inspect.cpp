/*
 * Validates the ELF identification and machine field directly, then parses the object with ElfFile
 * and fills an ObjectSummary from its symbols, relocation tables and section names. Header faults
 * raise Link errors before parsing starts, while reader errors during parsing or collection are
 * rethrown as Object errors.
 */
#include "zuv/elf/inspect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "zuv/common/little_endian.hpp"
#include "zuv/elf/definition.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/elf_file.hpp"

namespace zuv::elf {
namespace {

void check_header(std::span<const std::uint8_t> bytes) {
  // Bytes 4 and 5 are the ELF class and data encoding; 1 and 1 mean 32-bit and little-endian.
  const bool elf32_le = bytes.size() >= 20 && bytes[0] == 0x7F && bytes[1] == 'E' &&
                        bytes[2] == 'L' && bytes[3] == 'F' && bytes[4] == 1 && bytes[5] == 1;
  if (!elf32_le) link_error("kernel object is not little-endian ELF32");
  // e_machine, inside the 20 bytes just checked.
  const auto machine = load_le<std::uint16_t>(bytes.data() + 18);
  if (machine != kVorrelMachine) {
    link_error(fmt::format("ELF machine 0x{:x} is not Vorrel", machine));
  }
}

void collect_symbols(const ElfFile& file, ObjectSummary& summary) {
  const auto& symbols = file.symbols();
  // Index 0 is ELF's reserved null symbol.
  for (std::size_t i = 1; i < symbols.size(); ++i) {
    const Symbol& symbol = symbols[i];
    const auto name = file.try_symbol_name(symbol).value_or("");
    // Symbols that are neither undefined nor accepted by is_definition land in neither list.
    if (name.empty() || symbol.type() == kSttFile) continue;
    if (symbol.shndx == kShnUndef) {
      summary.undefined_symbols.emplace_back(name);
    } else if (is_definition(file, symbol)) {
      summary.defined_symbols.emplace_back(name);
    }
  }
  std::stable_sort(summary.defined_symbols.begin(), summary.defined_symbols.end());
  std::stable_sort(summary.undefined_symbols.begin(), summary.undefined_symbols.end());
}

// The entries are read one at a time and only their distinct types kept.
void collect_relocation_types(const ElfFile& file, ObjectSummary& summary) {
  std::array<bool, 256> used{};
  for (std::uint32_t section = 0; section < file.sections().size(); ++section) {
    for (const std::uint32_t table : file.relocation_sections_for(section)) {
      // Types are folded into 256 slots by their low byte, so 0x105 counts as 5.
      for (const Relocation entry : file.relocation_entries(table)) used[entry.type & 0xFF] = true;
    }
  }
  // Scanning the array yields the types distinct and ascending without a sort.
  for (std::uint32_t type = 0; type < used.size(); ++type) {
    if (used[type]) summary.relocation_types.push_back(type);
  }
}

void collect_sections(const ElfFile& file, ObjectSummary& summary) {
  for (std::uint32_t i = 1; i < file.sections().size(); ++i) {
    // Section 0 and any section whose name cannot be read are left out.
    if (const auto name = file.try_section_name(i)) summary.sections.emplace_back(*name);
  }
}

}  // namespace

ObjectSummary inspect_object(std::span<const std::uint8_t> bytes) {
  check_header(bytes);
  ObjectSummary summary;
  try {
    const ElfFile file = ElfFile::parse(bytes);
    collect_symbols(file, summary);
    collect_relocation_types(file, summary);
    summary.architecture = "Vorrel";
    collect_sections(file, summary);
  } catch (const ElfReadError&) {
    rethrow_as_object();
  }
  return summary;
}

}  // namespace zuv::elf
