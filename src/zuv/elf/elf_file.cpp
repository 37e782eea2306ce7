/*
 * Parses an in-memory little-endian ELF image into tables that the accessors then index. parse
 * runs fixed steps, each relying on fields the earlier ones stored, and every step checks counts
 * and offsets against the file size, throwing ElfReadError at the first fault. Section, symbol and
 * relocation tables are decoded into vectors; names, section bytes and relocation entries are read
 * from the kept byte view only when asked for. The optional accessors return nothing for an
 * unreadable name, while the plain ones throw.
 */
#include "zuv/elf/elf_file.hpp"

#include <limits>

#include "zuv/common/little_endian.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::elf {
namespace {

using Kind = ElfReadError::Kind;

// Every rejection goes through here, so parse and accessor faults share one exception type
// carrying a Kind.
[[noreturn]] void fail(Kind kind, std::string message) {
  throw ElfReadError(kind, std::move(message));
}

// Field reads, unchecked: callers have checked the range.
std::uint16_t u16(std::span<const std::uint8_t> b, std::uint64_t at) {
  return load_le<std::uint16_t>(b.data() + at);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::uint64_t at) {
  return load_le<std::uint32_t>(b.data() + at);
}
std::uint64_t u64(std::span<const std::uint8_t> b, std::uint64_t at) {
  return load_le<std::uint64_t>(b.data() + at);
}

// True when [offset, offset + count * size) lies inside a file of file_size bytes.
bool fits(std::uint64_t file_size, std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  // An offset equal to file_size passes, which allows an empty range at the very end of the file.
  if (offset > file_size) return false;
  // Example: file of 100 bytes, offset 36, size 64 gives (100 - 36) / 64 = 1, so count 1 fits and
  // count 2 does not; a zero size fits any count.
  return size == 0 || count <= (file_size - offset) / size;  // count * size could overflow
}

std::string index_text(std::uint64_t index) { return std::to_string(index); }

}  // namespace

ElfFile ElfFile::parse(std::span<const std::uint8_t> bytes) {
  ElfFile file;
  file.bytes_ = bytes;
  // parse_sections may replace shnum_, shstrndx_ and phnum_ from section 0, so it must run before
  // parse_segments, and the symbol and relocation steps walk the sections_ it fills.
  file.parse_header();
  file.parse_sections();
  file.parse_segments();
  file.parse_symbols();
  file.parse_relocation_sections();
  return file;
}

void ElfFile::parse_header() {
  const auto& b = bytes_;
  // Sixteen bytes cover the identification bytes read here, before the class decides the full
  // header size.
  if (b.size() < 16 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
    fail(Kind::Header, "not an ELF file (bad magic)");
  }
  if (b[4] == 1) {
    class_ = ElfClass::Elf32;
  } else if (b[4] == 2) {
    class_ = ElfClass::Elf64;
  } else {
    fail(Kind::Header, "unknown ELF class " + index_text(b[4]));
  }
  if (b[5] != 1) {
    fail(Kind::Header, "ELF data encoding " + index_text(b[5]) + " is not little-endian");
  }
  const bool is64 = class_ == ElfClass::Elf64;
  // These sizes bound every fixed header read below: shstrndx at 54 + 8 or 42 + 8 ends exactly at
  // byte 64 or 52.
  const std::uint64_t header_size = is64 ? 64 : 52;
  if (b.size() < header_size) {
    fail(Kind::Header, "file of " + index_text(b.size()) + " bytes is shorter than the ELF header");
  }
  // e_type and e_machine sit at 16 and 18 in both classes; from e_entry on, the wider 64-bit
  // fields shift everything after them.
  type_ = u16(b, 16);
  machine_ = u16(b, 18);
  if (is64) {
    entry_ = u64(b, 24);
    phoff_ = u64(b, 32);
    shoff_ = u64(b, 40);
  } else {
    entry_ = u32(b, 24);
    phoff_ = u32(b, 28);
    shoff_ = u32(b, 32);
  }
  // e_flags and e_ehsize are skipped: 48 + 4 + 2 = 54 in 64-bit, 36 + 4 + 2 = 42 in 32-bit.
  const std::uint64_t at = is64 ? 54 : 42;
  phentsize_ = u16(b, at);
  phnum_ = u16(b, at + 2);
  shentsize_ = u16(b, at + 4);
  shnum_ = u16(b, at + 6);
  shstrndx_ = u16(b, at + 8);
}

void ElfFile::parse_sections() {
  const bool is64 = class_ == ElfClass::Elf64;
  const std::uint16_t entry_size = is64 ? 64 : 40;
  // Any of these means the real value lives in section 0: its size for the section count, its link
  // for the name-table index, its info for the program-header count.
  const bool extended = shnum_ == 0 || shstrndx_ == kShnXindex || phnum_ == 0xFFFF;
  // Without a table, a nonzero count or an escape value that needs section 0 is contradictory; a
  // zero count simply means no sections.
  if (shoff_ == 0) {
    if (shnum_ != 0) {
      fail(Kind::SectionTable, "section table with " + index_text(shnum_) + " entries at offset 0");
    }
    if (shstrndx_ == kShnXindex || phnum_ == 0xFFFF) {
      fail(Kind::SectionTable, "extended numbering without a section table");
    }
    // Reset so try_section_name reports every name as absent instead of reading a table that does
    // not exist.
    shstrndx_ = 0;
    return;
  }
  // The entry size must match the class so read_header's fixed field offsets stay inside each
  // entry.
  if (shentsize_ != entry_size) {
    fail(Kind::SectionTable, "section header size " + index_text(shentsize_) + " (expected " +
                                 index_text(entry_size) + ")");
  }
  // Only entry 0 is checked here because the real count may still come from it; the whole table is
  // checked once shnum_ is final.
  if (!fits(bytes_.size(), shoff_, 1, entry_size)) {
    fail(Kind::SectionTable,
         "section table offset " + index_text(shoff_) + " lies outside the file");
  }
  auto read_header = [&](std::uint64_t at) {
    const auto& b = bytes_;
    SectionHeader h;
    h.name = u32(b, at);
    h.type = u32(b, at + 4);
    if (is64) {
      h.flags = u64(b, at + 8);
      h.address = u64(b, at + 16);
      h.offset = u64(b, at + 24);
      h.size = u64(b, at + 32);
      h.link = u32(b, at + 40);
      h.info = u32(b, at + 44);
      h.addralign = u64(b, at + 48);
      h.entsize = u64(b, at + 56);
    } else {
      h.flags = u32(b, at + 8);
      h.address = u32(b, at + 12);
      h.offset = u32(b, at + 16);
      h.size = u32(b, at + 20);
      h.link = u32(b, at + 24);
      h.info = u32(b, at + 28);
      h.addralign = u32(b, at + 32);
      h.entsize = u32(b, at + 36);
    }
    return h;
  };
  if (extended) {
    // Counts that do not fit the header live in section 0.
    const SectionHeader first = read_header(shoff_);
    if (shnum_ == 0) {
      // Section 0's size is 64-bit in Elf64 but shnum_ is 32-bit, so a larger count is rejected
      // rather than truncated.
      if (first.size > std::numeric_limits<std::uint32_t>::max()) {
        fail(Kind::SectionTable, "section count " + index_text(first.size) + " is too large");
      }
      shnum_ = static_cast<std::uint32_t>(first.size);
    }
    if (shstrndx_ == kShnXindex) shstrndx_ = first.link;
    if (phnum_ == 0xFFFF) phnum_ = first.info;
  }
  // Example: three 64-bit entries at offset 1000 need bytes up to 1192; in a file of 1150 bytes
  // (1150 - 1000) / 64 = 2, so this fails.
  if (!fits(bytes_.size(), shoff_, shnum_, entry_size)) {
    fail(Kind::SectionTable, "section table of " + index_text(shnum_) + " entries at offset " +
                                 index_text(shoff_) + " runs past the end of the file");
  }
  // shstrndx_ 0 passes here and later means no section names.
  if (shnum_ != 0 && shstrndx_ >= shnum_) {
    fail(Kind::SectionTable,
         "section-name table index " + index_text(shstrndx_) + " is out of range");
  }
  // shnum_ is bounded by the file size at this point, so the reservation cannot exceed what the
  // file could hold.
  sections_.reserve(shnum_);
  for (std::uint32_t i = 0; i < shnum_; ++i) {
    const SectionHeader h = read_header(shoff_ + std::uint64_t{i} * entry_size);
    // NULL and NOBITS sections occupy no file bytes, so their offset and size go unchecked and
    // section_data returns them empty.
    if (h.type != kShtNull && h.type != kShtNobits && !fits(bytes_.size(), h.offset, 1, h.size)) {
      fail(Kind::SectionTable, "section " + index_text(i) + " data (offset " +
                                   index_text(h.offset) + ", size " + index_text(h.size) +
                                   ") runs past the end of the file");
    }
    sections_.push_back(h);
  }
}

void ElfFile::parse_segments() {
  // phnum_ may have come from section 0's sh_info; zero means no program table whatever phoff_
  // holds.
  if (phnum_ == 0) return;
  const bool is64 = class_ == ElfClass::Elf64;
  const std::uint16_t entry_size = is64 ? 56 : 32;
  if (phentsize_ != entry_size) {
    fail(Kind::ProgramTable, "program header size " + index_text(phentsize_) + " (expected " +
                                 index_text(entry_size) + ")");
  }
  if (phoff_ == 0 || !fits(bytes_.size(), phoff_, phnum_, entry_size)) {
    fail(Kind::ProgramTable, "program table of " + index_text(phnum_) + " entries at offset " +
                                 index_text(phoff_) + " runs past the end of the file");
  }
  segments_.reserve(phnum_);
  const auto& b = bytes_;
  for (std::uint32_t i = 0; i < phnum_; ++i) {
    const std::uint64_t at = phoff_ + std::uint64_t{i} * entry_size;
    ProgramHeader p;
    p.type = u32(b, at);
    // The 64-bit entry puts p_flags right after p_type; the 32-bit one places it after p_memsz.
    if (is64) {
      p.flags = u32(b, at + 4);
      p.offset = u64(b, at + 8);
      p.vaddr = u64(b, at + 16);
      p.paddr = u64(b, at + 24);
      p.filesz = u64(b, at + 32);
      p.memsz = u64(b, at + 40);
      p.align = u64(b, at + 48);
    } else {
      p.offset = u32(b, at + 4);
      p.vaddr = u32(b, at + 8);
      p.paddr = u32(b, at + 12);
      p.filesz = u32(b, at + 16);
      p.memsz = u32(b, at + 20);
      p.flags = u32(b, at + 24);
      p.align = u32(b, at + 28);
    }
    // Only the file part is checked; memsz may exceed filesz, and segment_data returns just filesz
    // bytes.
    if (!fits(b.size(), p.offset, 1, p.filesz)) {
      fail(Kind::ProgramTable, "segment " + index_text(i) + " data (offset " +
                                   index_text(p.offset) + ", size " + index_text(p.filesz) +
                                   ") runs past the end of the file");
    }
    segments_.push_back(p);
  }
}

void ElfFile::parse_symbols() {
  const bool is64 = class_ == ElfClass::Elf64;
  const std::uint64_t entry_size = is64 ? 24 : 16;
  // At most one SHT_SYMTAB is accepted, because names and section lookups all go through the
  // single symtab_index_.
  for (std::uint32_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].type != kShtSymtab) continue;
    if (symtab_index_) {
      fail(Kind::Symbols, "more than one symbol table (sections " + index_text(*symtab_index_) +
                              " and " + index_text(i) + ")");
    }
    symtab_index_ = i;
  }
  // Without a symbol table, symbols_ and extended_indices_ stay empty.
  if (!symtab_index_) return;
  const SectionHeader& table = sections_[*symtab_index_];
  // The table's bytes were range-checked in parse_sections, so once size is a whole multiple of
  // the entry size every entry read below lies in the file; e.g. 72 bytes of 24-byte entries give
  // 3 symbols.
  if (table.entsize != entry_size || table.size % entry_size != 0) {
    fail(Kind::Symbols, "symbol table entry size " + index_text(table.entsize) + " and size " +
                            index_text(table.size) + " do not match " + index_text(entry_size) +
                            "-byte symbols");
  }
  // The linked section must be a string table, since try_symbol_name reads names from it.
  if (table.link >= sections_.size() || sections_[table.link].type != kShtStrtab) {
    fail(Kind::Symbols,
         "symbol table links to section " + index_text(table.link) + ", not a string table");
  }
  const std::uint64_t count = table.size / entry_size;
  // Symbol indices are 32-bit throughout the accessors, so a count above that range is rejected.
  if (count > std::numeric_limits<std::uint32_t>::max()) fail(Kind::Symbols, "too many symbols");
  const auto& b = bytes_;
  symbols_.reserve(count);
  bool uses_extended = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = table.offset + i * entry_size;
    Symbol s;
    s.name = u32(b, at);
    // The 64-bit entry puts info, other and shndx before value and size; the 32-bit one puts them
    // after.
    if (is64) {
      s.info = b[at + 4];
      s.other = b[at + 5];
      s.shndx = u16(b, at + 6);
      s.value = u64(b, at + 8);
      s.size = u64(b, at + 16);
    } else {
      s.value = u32(b, at + 4);
      s.size = u32(b, at + 8);
      s.info = b[at + 12];
      s.other = b[at + 13];
      s.shndx = u16(b, at + 14);
    }
    // Noted so the extended index table can be required below.
    uses_extended = uses_extended || s.shndx == kShnXindex;
    symbols_.push_back(s);
  }

  // The SHT_SYMTAB_SHNDX section linked to this symbol table holds one 32-bit section index per
  // symbol; only the first such section is used, and its bytes were range-checked in
  // parse_sections.
  for (std::uint32_t i = 0; i < sections_.size(); ++i) {
    const SectionHeader& h = sections_[i];
    if (h.type != kShtSymtabShndx || h.link != *symtab_index_) continue;
    // Example: 10 symbols need 40 bytes; a 36-byte table has 9 entries and fails.
    if (h.size / 4 < count) {
      fail(Kind::Symbols, "extended section index table has " + index_text(h.size / 4) +
                              " entries for " + index_text(count) + " symbols");
    }
    extended_indices_.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) extended_indices_.push_back(u32(b, h.offset + k * 4));
    break;
  }
  // symbol_section indexes extended_indices_ by symbol index for SHN_XINDEX, so the table must
  // exist whenever one symbol uses it.
  if (uses_extended && extended_indices_.empty()) {
    fail(Kind::Symbols, "a symbol uses SHN_XINDEX but there is no extended section index table");
  }
}

void ElfFile::parse_relocation_sections() {
  const bool is64 = class_ == ElfClass::Elf64;
  // One list per section, so relocation_sections_for can index by target even where nothing
  // applies.
  relocations_for_.resize(sections_.size());
  for (std::uint32_t i = 0; i < sections_.size(); ++i) {
    const SectionHeader& h = sections_[i];
    if (h.type != kShtRel && h.type != kShtRela) continue;
    // REL entries are 8 bytes in 32-bit and 16 in 64-bit (offset and info); RELA adds a 4- or
    // 8-byte addend, giving 12 and 24.
    const std::uint64_t entry_size = (is64 ? 16 : 8) + (h.type == kShtRela ? (is64 ? 8 : 4) : 0);
    if (h.entsize != entry_size || h.size % entry_size != 0) {
      fail(Kind::Relocations, "relocation section " + index_text(i) + " entry size " +
                                  index_text(h.entsize) + " and size " + index_text(h.size) +
                                  " do not match " + index_text(entry_size) + "-byte entries");
    }
    // Only sections tied to the symbol table with an in-range target are grouped; others pass the
    // size check but are never listed.
    if (symtab_index_ && h.link == *symtab_index_ && h.info < sections_.size()) {
      relocations_for_[h.info].push_back(i);
    }
  }
}

// Accessors taking a section index go through here, so a bad index becomes an ElfReadError.
const SectionHeader& ElfFile::section(std::uint32_t index) const {
  if (index >= sections_.size()) {
    fail(Kind::SectionTable, "section index " + index_text(index) + " is out of range");
  }
  return sections_[index];
}

std::optional<std::string_view> ElfFile::read_string(std::uint32_t table,
                                                     std::uint32_t offset) const {
  // A bad table index yields no string rather than throwing, so the try_ accessors can tolerate
  // it.
  if (table >= sections_.size()) return std::nullopt;
  const auto data = section_data(table);
  // An offset at or past the end, e.g. 10 in a 10-byte table, leaves no terminator to find.
  if (offset >= data.size()) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(data.data()) + offset;
  const std::string_view rest(begin, data.size() - offset);
  const auto end = rest.find('\0');
  // A string running to the section's end without a NUL is refused, not cut short.
  if (end == std::string_view::npos) return std::nullopt;
  const auto text = rest.substr(0, end);
  // A truthy result from the UTF-8 check marks a failure, so such a name is refused.
  if (check_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string_view> ElfFile::try_section_name(std::uint32_t index) const {
  // shstrndx_ 0 means no section-name table (none named, or no section table), so every name is
  // absent.
  if (shstrndx_ == 0) return std::nullopt;
  return read_string(shstrndx_, section(index).name);
}

std::string_view ElfFile::section_name(std::uint32_t index) const {
  const auto name = try_section_name(index);
  if (!name) fail(Kind::Strings, "name of section " + index_text(index) + " cannot be read");
  return *name;
}

std::span<const std::uint8_t> ElfFile::section_data(std::uint32_t index) const {
  const SectionHeader& h = section(index);
  if (h.type == kShtNull || h.type == kShtNobits) return {};
  // In range because parse_sections checked offset and size of every section other than NULL and
  // NOBITS.
  return bytes_.subspan(h.offset, h.size);
}

CompressionHeader ElfFile::compression_header(std::uint32_t index) const {
  const SectionHeader& h = section(index);
  const auto data = section_data(index);
  if ((h.flags & kShfCompressed) == 0) {
    fail(Kind::Contents, "section " + index_text(index) + " is not compressed");
  }
  const bool is64 = class_ == ElfClass::Elf64;
  // The Elf32 header is three 32-bit words (12 bytes); the Elf64 one is 24 bytes with 4 bytes
  // after the type, which is why its size sits at 8.
  if (data.size() < (is64 ? 24u : 12u)) {
    fail(Kind::Contents, "compressed section " + index_text(index) + " is shorter than its header");
  }
  CompressionHeader c;
  c.type = u32(data, 0);
  c.size = is64 ? u64(data, 8) : u32(data, 4);
  c.addralign = is64 ? u64(data, 16) : u32(data, 8);
  return c;
}

std::span<const std::uint8_t> ElfFile::segment_data(std::size_t index) const {
  if (index >= segments_.size()) {
    fail(Kind::ProgramTable, "segment index " + index_text(index) + " is out of range");
  }
  // In range because parse_segments checked each segment's offset and filesz.
  return bytes_.subspan(segments_[index].offset, segments_[index].filesz);
}

const Symbol& ElfFile::symbol(std::uint32_t index) const {
  if (index >= symbols_.size()) {
    fail(Kind::Symbols, "symbol index " + index_text(index) + " is out of range (" +
                            index_text(symbols_.size()) + " symbols)");
  }
  return symbols_[index];
}

std::optional<std::string_view> ElfFile::try_symbol_name(const Symbol& symbol) const {
  // Names come from the section the symbol table links to, which parse_symbols checked is
  // SHT_STRTAB.
  return read_string(sections_[*symtab_index_].link, symbol.name);
}

std::string_view ElfFile::symbol_name(const Symbol& symbol) const {
  const auto name = try_symbol_name(symbol);
  if (!name) {
    fail(Kind::Strings,
         "symbol name at string offset " + index_text(symbol.name) + " cannot be read");
  }
  return *name;
}

std::optional<std::uint32_t> ElfFile::symbol_section(std::uint32_t symbol_index) const {
  const Symbol& s = symbol(symbol_index);
  // Tested before the reserved range, which 0xFFFF also falls in; parse guaranteed an entry for
  // every symbol, so e.g. st_shndx 0xFFFF with table entry 70000 returns 70000.
  if (s.shndx == kShnXindex) return extended_indices_[symbol_index];
  if (s.shndx == kShnUndef || s.shndx >= kShnLoreserve) return std::nullopt;
  return s.shndx;
}

const std::vector<std::uint32_t>& ElfFile::relocation_sections_for(
    std::uint32_t section_index) const {
  // Indexes past the table share one static empty list, so the returned reference stays valid.
  static const std::vector<std::uint32_t> none;
  if (section_index >= relocations_for_.size()) return none;
  return relocations_for_[section_index];
}

ElfFile::RelocationEntries ElfFile::relocation_entries(std::uint32_t relocation_section) const {
  const SectionHeader& h = section(relocation_section);
  if (h.type != kShtRel && h.type != kShtRela) {
    fail(Kind::Relocations,
         "section " + index_text(relocation_section) + " is not a relocation section");
  }
  // entsize was checked at parse, and the entries lie inside the file.
  return RelocationEntries(section_data(relocation_section), h.entsize, h.size / h.entsize,
                           class_ == ElfClass::Elf64, h.type == kShtRela);
}

// Decoded on each dereference from byte index_ times entry_size_, so iterating allocates nothing.
Relocation ElfFile::RelocationEntries::iterator::operator*() const {
  const std::span<const std::uint8_t> data = table_->data_;
  const std::uint64_t at = index_ * table_->entry_size_;
  Relocation r;
  if (table_->elf64_) {
    r.offset = u64(data, at);
    const std::uint64_t info = u64(data, at + 8);
    // Elf64 r_info holds the symbol in the high 32 bits and the type in the low 32; Elf32 splits
    // 24 and 8, e.g. info 0x00000502 gives symbol 5, type 2.
    r.symbol = static_cast<std::uint32_t>(info >> 32);
    r.type = static_cast<std::uint32_t>(info);
    if (table_->rela_) r.addend = static_cast<std::int64_t>(u64(data, at + 16));
  } else {
    r.offset = u32(data, at);
    const std::uint32_t info = u32(data, at + 4);
    r.symbol = info >> 8;
    r.type = info & 0xFF;
    // Going through int32_t sign-extends the 32-bit addend, e.g. 0xFFFFFFFC becomes -4.
    if (table_->rela_) r.addend = static_cast<std::int32_t>(u32(data, at + 8));
  }
  return r;
}

std::vector<Relocation> ElfFile::relocations(std::uint32_t relocation_section) const {
  std::vector<Relocation> list;
  // Copies each lazily decoded entry out in table order.
  for (const Relocation entry : relocation_entries(relocation_section)) list.push_back(entry);
  return list;
}

}  // namespace zuv::elf
