/*
 * Serializes a description of sections, symbols, relocations and segments into one little-endian
 * ELF32 or ELF64 image. The add_ methods only record entries and return their future indices.
 * build() does all the encoding, so elf64 and the override switches can be changed at any time
 * before it is called. The file is laid out as header, program headers, segment bytes, section
 * bytes and section header table, with each block aligned to 8. The header and program headers are
 * filled in place once every offset is known, and ElfLayout reports those offsets.
 */
#include "support/elf_writer.hpp"

#include <map>

#include "support/little_endian.hpp"

namespace zuv::testing {
namespace {

// Standard ELF sh_type values for the sections the writer generates.
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtStrtab = 3;
constexpr std::uint32_t kShtRela = 4;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint32_t kShtRel = 9;
constexpr std::uint32_t kShtSymtabShndx = 18;

// A string table that starts with the empty name.
class StringTable {
 public:
  // Returns the offset where the new name starts. Names are never shared, so adding the same text
  // twice stores it twice.
  std::uint32_t add(const std::string& text) {
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return at;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  // The table begins with one NUL, so offset 0 reads as the empty name.
  std::vector<std::uint8_t> bytes_{0};
};

void pad_to(std::vector<std::uint8_t>& out, std::uint64_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

}  // namespace

std::uint32_t ElfWriter::add_section(ElfWriterSection section) {
  sections_.push_back({std::move(section), false});
  // The index equals the new size because build() puts the null section at index 0.
  return static_cast<std::uint32_t>(sections_.size());
}

std::uint32_t ElfWriter::add_symbol(ElfWriterSymbol symbol) {
  symbols_.push_back(std::move(symbol));
  // The null symbol takes index 0, so the first added symbol is 1.
  return static_cast<std::uint32_t>(symbols_.size());
}

std::uint32_t ElfWriter::add_relocations(std::uint32_t target,
                                         std::vector<ElfWriterRelocation> entries, bool rela) {
  ElfWriterSection section;
  // A target outside the sections added so far yields the bare name ".rela" or ".rel".
  const std::string target_name =
      target >= 1 && target <= sections_.size() ? sections_[target - 1].section.name : "";
  section.name = (rela ? ".rela" : ".rel") + target_name;
  section.type = rela ? kShtRela : kShtRel;
  // sh_info names the target section. Entries stay raw until build(), where elf64 decides their
  // encoding.
  section.info = target;
  sections_.push_back({std::move(section), true, std::move(entries)});
  return static_cast<std::uint32_t>(sections_.size());
}

void ElfWriter::add_segment(ElfWriterSegment segment) { segments_.push_back(std::move(segment)); }

std::uint32_t ElfWriter::symtab_index() const {
  // The table follows every added section: with three added sections its index is 4. With no
  // symbols and no forced table there is none, reported as 0.
  return symbols_.empty() && !force_symbol_table ? 0
                                                 : static_cast<std::uint32_t>(sections_.size() + 1);
}

std::vector<std::uint8_t> ElfWriter::build(ElfLayout* layout) const {
  const std::uint32_t symtab = symtab_index();
  bool needs_xindex = false;
  // 0xFFFF is SHN_XINDEX; any symbol using it makes build() add the extended index table.
  for (const auto& symbol : symbols_) needs_xindex = needs_xindex || symbol.shndx == 0xFFFF;

  // The full section list: null, the added ones, then the generated tables.
  std::vector<ElfWriterSection> all(1);
  for (const auto& pending : sections_) {
    all.push_back(pending.section);
    if (pending.relocations) {
      // Encoded now, for the class chosen by the time of building.
      auto& section = all.back();
      const bool rela = section.type == kShtRela;
      section.link = symtab;
      section.addralign = elf64 ? 8 : 4;
      // Entry sizes: ELF64 REL is 16 and RELA 24; ELF32 REL is 8 and RELA 12.
      section.entsize = (elf64 ? 16 : 8) + (rela ? (elf64 ? 8 : 4) : 0);
      for (const auto& entry : pending.entries) {
        if (elf64) {
          append_le(section.data, entry.offset, 8);
          // ELF64 r_info holds the symbol in the high 32 bits and the type in the low 32 bits.
          append_le(section.data, (std::uint64_t{entry.symbol} << 32) | entry.type, 8);
          if (rela) append_le(section.data, static_cast<std::uint64_t>(entry.addend), 8);
        } else {
          append_le(section.data, entry.offset, 4);
          // ELF32 r_info is symbol << 8 plus an 8-bit type, so symbol 3 with type 9 encodes as
          // 0x309.
          append_le(section.data, (std::uint64_t{entry.symbol} << 8) | (entry.type & 0xFF), 4);
          if (rela) append_le(section.data, static_cast<std::uint64_t>(entry.addend), 4);
        }
      }
    }
  }
  StringTable symbol_names;
  if (symtab != 0) {
    ElfWriterSection table{.name = ".symtab", .type = kShtSymtab, .addralign = elf64 ? 8u : 4u};
    table.entsize = symtab_entsize_override.value_or(elf64 ? 24 : 16);
    table.data.resize(elf64 ? 24 : 16);  // null symbol
    std::uint32_t first_global = 1;
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
      // sh_info must be one past the last local symbol. Symbol i sits at table index i + 1, so the
      // last local gives i + 2; with no locals the value stays 1.
      if (symbols_[i].binding == 0) first_global = static_cast<std::uint32_t>(i + 2);
    }
    table.info = first_global;
    for (const auto& symbol : symbols_) {
      const std::uint32_t name =
          symbol.name_override.value_or(symbol.name.empty() ? 0 : symbol_names.add(symbol.name));
      // Binding goes in the high nibble and type in the low one, so a global (1) function (2)
      // gives 0x12.
      const auto info = static_cast<std::uint8_t>((symbol.binding << 4) | (symbol.type & 0xF));
      // Field order depends on the class: ELF64 puts info, other and shndx before value and size,
      // ELF32 after them.
      if (elf64) {
        append_le(table.data, name, 4);
        append_le(table.data, info, 1);
        append_le(table.data, 0, 1);
        append_le(table.data, symbol.shndx, 2);
        append_le(table.data, symbol.value, 8);
        append_le(table.data, symbol.size, 8);
      } else {
        append_le(table.data, name, 4);
        append_le(table.data, symbol.value, 4);
        append_le(table.data, symbol.size, 4);
        append_le(table.data, info, 1);
        append_le(table.data, 0, 1);
        append_le(table.data, symbol.shndx, 2);
      }
    }
    all.push_back(std::move(table));
    if (needs_xindex) {
      ElfWriterSection extended{.name = ".symtab_shndx",
                                .type = kShtSymtabShndx,
                                .addralign = 4,
                                .link = symtab,
                                .entsize = 4};
      // Entry 0 stands for the null symbol, so the entries line up with symbol table indices.
      append_le(extended.data, 0, 4);
      for (const auto& symbol : symbols_) append_le(extended.data, symbol.xindex, 4);
      all.push_back(std::move(extended));
    }
    // The symbol table's sh_link is the index .strtab is about to take, just after the symbol
    // table or its extended table.
    all[symtab].link = static_cast<std::uint32_t>(all.size());
    all.push_back({.name = ".strtab", .type = kShtStrtab, .data = symbol_names.bytes()});
  }
  const auto shstrndx = static_cast<std::uint32_t>(all.size());
  all.push_back({.name = ".shstrtab", .type = kShtStrtab});
  StringTable section_names;
  std::vector<std::uint32_t> name_offsets(all.size(), 0);
  // Names are collected once every section is present, .shstrtab included, and section 0 keeps
  // offset 0.
  for (std::size_t i = 1; i < all.size(); ++i) name_offsets[i] = section_names.add(all[i].name);
  all.back().data = section_names.bytes();

  // Header, program headers, segment data, section data, section table.
  const std::uint64_t header_size = elf64 ? 64 : 52;
  const std::uint64_t ph_size = elf64 ? 56 : 32;
  const std::uint64_t sh_size = elf64 ? 64 : 40;
  std::vector<std::uint8_t> out(header_size, 0);
  // e_phoff stays 0 when there are no segments; otherwise the program headers follow the file
  // header directly.
  const std::uint64_t phoff = segments_.empty() ? 0 : out.size();
  out.resize(out.size() + segments_.size() * ph_size, 0);
  std::vector<std::uint64_t> segment_offsets;
  for (const auto& segment : segments_) {
    pad_to(out, 8);
    segment_offsets.push_back(out.size());
    out.insert(out.end(), segment.data.begin(), segment.data.end());
  }
  std::vector<std::uint64_t> offsets(all.size(), 0);
  for (std::size_t i = 1; i < all.size(); ++i) {
    pad_to(out, 8);
    offsets[i] = out.size();
    // SHT_NOBITS sections get an offset but add no bytes.
    if (all[i].type != kShtNobits) out.insert(out.end(), all[i].data.begin(), all[i].data.end());
  }
  pad_to(out, 8);
  const std::uint64_t shoff = out.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& s = all[i];
    std::uint64_t size = s.type == kShtNobits ? s.nobits_size : s.data.size();
    std::uint32_t link = s.link;
    std::uint32_t info = s.info;
    // With extended_numbering, section 0 carries the real section count in sh_size, the name-table
    // index in sh_link and the segment count in sh_info. The header then writes 0, 0xFFFF and
    // 0xFFFF in their place.
    if (i == 0 && extended_numbering) {
      size = all.size();
      link = shstrndx;
      info = static_cast<std::uint32_t>(segments_.size());
    } else if (i == 0) {
      size = 0;
    }
    // Overrides are applied last, so they win even for section 0, whose offset is always written
    // as 0.
    size = s.size_override.value_or(size);
    const std::uint64_t offset = i == 0 ? 0 : s.offset_override.value_or(offsets[i]);
    const std::uint32_t name = s.name_override.value_or(name_offsets[i]);
    const int word = elf64 ? 8 : 4;
    append_le(out, name, 4);
    append_le(out, s.type, 4);
    append_le(out, s.flags, word);
    append_le(out, s.address, word);
    append_le(out, offset, word);
    append_le(out, size, word);
    append_le(out, link, 4);
    append_le(out, info, 4);
    append_le(out, s.addralign, word);
    append_le(out, s.entsize, word);
  }

  // ELF header.
  const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(elf64 ? 2 : 1),
                                  1,    1};
  std::copy(std::begin(ident), std::end(ident), out.begin());
  put_u16(out, 16, file_type);
  put_u16(out, 18, machine);
  put_u32(out, 20, 1);
  const std::uint64_t shoff_written = shoff_override.value_or(shoff);
  const std::uint32_t shnum = shnum_override.value_or(extended_numbering ? 0 : all.size());
  const std::uint32_t shstrndx_written =
      shstrndx_override.value_or(extended_numbering ? 0xFFFF : shstrndx);
  // 0xFFFF (PN_XNUM) sends readers to section 0's sh_info for the real segment count.
  const std::uint16_t phnum = extended_numbering && !segments_.empty() ? 0xFFFF : segments_.size();
  if (elf64) {
    put_u64(out, 24, entry);
    put_u64(out, 32, phoff);
    put_u64(out, 40, shoff_written);
  } else {
    put_u32(out, 24, static_cast<std::uint32_t>(entry));
    put_u32(out, 28, static_cast<std::uint32_t>(phoff));
    put_u32(out, 32, static_cast<std::uint32_t>(shoff_written));
  }
  // e_flags sits just before these fields and stays zero from the initial fill, so e_ehsize falls
  // at offset 52 for ELF64 and 40 for ELF32.
  const std::uint64_t at = elf64 ? 52 : 40;
  put_u16(out, at, static_cast<std::uint16_t>(header_size));
  // e_phentsize is 0 when the file has no program headers.
  put_u16(out, at + 2, segments_.empty() ? 0 : static_cast<std::uint16_t>(ph_size));
  put_u16(out, at + 4, phnum);
  put_u16(out, at + 6, shentsize_override.value_or(static_cast<std::uint16_t>(sh_size)));
  put_u16(out, at + 8, static_cast<std::uint16_t>(shnum));
  put_u16(out, at + 10, static_cast<std::uint16_t>(shstrndx_written));

  // Program headers.
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const auto& s = segments_[i];
    const std::uint64_t p = phoff + i * ph_size;
    const std::uint64_t offset = s.offset_override.value_or(segment_offsets[i]);
    const std::uint64_t filesz = s.filesz_override.value_or(s.data.size());
    const std::uint64_t memsz = s.memsz != 0 ? s.memsz : s.data.size();
    if (elf64) {
      // ELF64 places p_flags second and ELF32 places it after p_memsz. Both classes write p_paddr
      // equal to p_vaddr and set p_align to 8.
      put_u32(out, p, s.type);
      put_u32(out, p + 4, s.flags);
      put_u64(out, p + 8, offset);
      put_u64(out, p + 16, s.vaddr);
      put_u64(out, p + 24, s.vaddr);
      put_u64(out, p + 32, filesz);
      put_u64(out, p + 40, memsz);
      put_u64(out, p + 48, 8);
    } else {
      put_u32(out, p, s.type);
      put_u32(out, p + 4, static_cast<std::uint32_t>(offset));
      put_u32(out, p + 8, static_cast<std::uint32_t>(s.vaddr));
      put_u32(out, p + 12, static_cast<std::uint32_t>(s.vaddr));
      put_u32(out, p + 16, static_cast<std::uint32_t>(filesz));
      put_u32(out, p + 20, static_cast<std::uint32_t>(memsz));
      put_u32(out, p + 24, s.flags);
      put_u32(out, p + 28, 8);
    }
  }

  // The layout reports the real table offset, even when shoff_override was written in its place.
  if (layout) {
    layout->phoff = phoff;
    layout->shoff = shoff;
    layout->section_offsets = offsets;
    layout->symtab_index = symtab;
  }
  return out;
}

ElfWriterSection text_section(std::vector<std::uint8_t> data, std::string name) {
  ElfWriterSection section;
  section.name = std::move(name);
  section.type = 1;
  section.flags = kTextFlags;
  section.addralign = 4;
  section.data = std::move(data);
  return section;
}

std::vector<std::uint8_t> compressed_section_data(std::uint32_t type, std::uint32_t size,
                                                  std::uint32_t addralign,
                                                  std::span<const std::uint8_t> packed) {
  std::vector<std::uint8_t> data;
  // The three words follow the ELF32 Chdr layout with no padding, so the packed bytes start at
  // offset 12.
  append_u32(data, type);
  append_u32(data, size);
  append_u32(data, addralign);
  data.insert(data.end(), packed.begin(), packed.end());
  return data;
}

}  // namespace zuv::testing
