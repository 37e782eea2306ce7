// The ELF reader on any bytes: parsing either fails with an ElfReadError or
// gives a file whose every part (names, contents, compressed contents,
// segments, symbols, relocations) reads or fails with an ElfReadError.
#include "harness.hpp"
#include "zuv/elf/elf_file.hpp"

namespace {

using zuv::elf::ElfFile;
using zuv::elf::ElfReadError;

// Whether the read succeeded; any failure must be an ElfReadError.
template <typename Read>
bool read_or_refuse(Read&& read) {
  try {
    read();
    return true;
  } catch (const ElfReadError&) {
    return false;
  }
}

void walk(const ElfFile& file) {
  const auto& sections = file.sections();
  for (std::uint32_t index = 0; index < sections.size(); ++index) {
    (void)file.try_section_name(index);
    read_or_refuse([&] { (void)file.section_name(index); });
    (void)file.section_data(index);
    if (sections[index].flags & zuv::elf::kShfCompressed) {
      // As the linker asks: at most the section's own size.
      read_or_refuse([&] { (void)file.decompressed_data(index, sections[index].size); });
    }
    for (const std::uint32_t relocations : file.relocation_sections_for(index)) {
      read_or_refuse([&] { (void)file.relocations(relocations); });
    }
  }
  for (std::size_t index = 0; index < file.segments().size(); ++index) {
    read_or_refuse([&] { (void)file.segment_data(index); });
  }
  for (std::uint32_t index = 0; index < file.symbols().size(); ++index) {
    const auto& symbol = file.symbol(index);
    (void)file.try_symbol_name(symbol);
    (void)file.symbol_section(index);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    walk(ElfFile::parse(zuv::fuzz::bytes_of(data, size)));
  } catch (const ElfReadError&) {
  }
  return 0;
}
