#pragma once
// A small reader of little-endian ELF files (32- and 64-bit) held in memory.
//
// ElfFile::parse checks the whole file structure up front: every count and
// offset of the header, section table, program table, symbol table and
// relocation sections is checked against the real size of the file before
// anything is allocated, so later accessors only index validated tables.
// Names are read only when asked for, because some callers must tolerate a
// name that cannot be read.
//
// The reader keeps a view of the bytes it parsed: they must outlive the
// ElfFile. Of this project it uses only the shared error base, so that any
// subsystem can read ELF files without the toolchain.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/common/error.hpp"

namespace zuv::elf {

// ELF constants the reader and its callers rely on.
inline constexpr std::uint32_t kShtNull = 0;
inline constexpr std::uint32_t kShtProgbits = 1;
inline constexpr std::uint32_t kShtSymtab = 2;
inline constexpr std::uint32_t kShtStrtab = 3;
inline constexpr std::uint32_t kShtRela = 4;
inline constexpr std::uint32_t kShtNobits = 8;
inline constexpr std::uint32_t kShtRel = 9;
inline constexpr std::uint32_t kShtSymtabShndx = 18;

inline constexpr std::uint64_t kShfAlloc = 0x2;
inline constexpr std::uint64_t kShfExecinstr = 0x4;
inline constexpr std::uint64_t kShfTls = 0x400;
inline constexpr std::uint64_t kShfCompressed = 0x800;

inline constexpr std::uint16_t kShnUndef = 0;
inline constexpr std::uint16_t kShnLoreserve = 0xFF00;
inline constexpr std::uint16_t kShnAbs = 0xFFF1;
inline constexpr std::uint16_t kShnCommon = 0xFFF2;
inline constexpr std::uint16_t kShnXindex = 0xFFFF;

inline constexpr std::uint8_t kStbLocal = 0;
inline constexpr std::uint8_t kStbGlobal = 1;
inline constexpr std::uint8_t kStbWeak = 2;

inline constexpr std::uint8_t kSttNotype = 0;
inline constexpr std::uint8_t kSttObject = 1;
inline constexpr std::uint8_t kSttFunc = 2;
inline constexpr std::uint8_t kSttSection = 3;
inline constexpr std::uint8_t kSttFile = 4;

inline constexpr std::uint32_t kPtLoad = 1;

inline constexpr std::uint32_t kElfCompressZlib = 1;
inline constexpr std::uint32_t kElfCompressZstd = 2;

// A file the reader rejects, or a name or table entry it cannot read.
class ElfReadError : public Error {
 public:
  enum class Kind { Header, SectionTable, ProgramTable, Strings, Symbols, Relocations, Contents };

  ElfReadError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

enum class ElfClass { Elf32, Elf64 };

struct SectionHeader {
  std::uint32_t name = 0;  // offset in the section-name string table
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t address = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  std::uint64_t addralign = 0;
  std::uint64_t entsize = 0;
};

struct ProgramHeader {
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t vaddr = 0;
  std::uint64_t paddr = 0;
  std::uint64_t filesz = 0;
  std::uint64_t memsz = 0;
  std::uint64_t align = 0;
};

struct Symbol {
  std::uint32_t name = 0;  // offset in the symbol string table
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  std::uint8_t info = 0;
  std::uint8_t other = 0;
  std::uint16_t shndx = 0;  // raw st_shndx; see ElfFile::symbol_section

  std::uint8_t binding() const { return info >> 4; }
  std::uint8_t type() const { return info & 0xF; }
};

struct Relocation {
  std::uint64_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t symbol = 0;
  std::int64_t addend = 0;  // r_addend of a RELA entry, 0 for REL
};

struct CompressionHeader {
  std::uint32_t type = 0;
  std::uint64_t size = 0;  // decompressed size
  std::uint64_t addralign = 0;
};

class ElfFile {
 public:
  // Parses and checks the whole file; throws ElfReadError.
  static ElfFile parse(std::span<const std::uint8_t> bytes);

  ElfClass elf_class() const { return class_; }
  std::uint16_t type() const { return type_; }
  std::uint16_t machine() const { return machine_; }
  std::uint64_t entry() const { return entry_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // Sections, index 0 (the null section) included.
  const std::vector<SectionHeader>& sections() const { return sections_; }
  const SectionHeader& section(std::uint32_t index) const;  // throws for a bad index
  // The section's name; throws when it cannot be read (bad offset, no
  // terminator, not UTF-8, or no section-name table).
  std::string_view section_name(std::uint32_t index) const;
  std::optional<std::string_view> try_section_name(std::uint32_t index) const;
  // The section's bytes in the file (empty for SHT_NOBITS and SHT_NULL).
  std::span<const std::uint8_t> section_data(std::uint32_t index) const;
  // The compression header of an SHF_COMPRESSED section; throws if absent or cut short.
  CompressionHeader compression_header(std::uint32_t index) const;
  // The decompressed contents of an SHF_COMPRESSED section. Throws when the
  // header's size exceeds max_size (checked before allocating), when the data
  // does not decompress, or when it does not give exactly that size; memory
  // the decoder cannot have is std::bad_alloc, never a fault of the section.
  std::vector<std::uint8_t> decompressed_data(std::uint32_t index, std::uint64_t max_size) const;
  // The same, written to the start of `out`, whose size is the max_size.
  void decompress_into(std::uint32_t index, std::span<std::uint8_t> out) const;

  const std::vector<ProgramHeader>& segments() const { return segments_; }
  // The file bytes of a segment (filesz bytes from its offset).
  std::span<const std::uint8_t> segment_data(std::size_t index) const;

  // Symbols in table order, the null symbol at index 0 included; empty without a table.
  const std::vector<Symbol>& symbols() const { return symbols_; }
  const Symbol& symbol(std::uint32_t index) const;  // throws for a bad index
  std::string_view symbol_name(const Symbol& symbol) const;
  std::optional<std::string_view> try_symbol_name(const Symbol& symbol) const;
  // The section a symbol refers to by index: st_shndx when it is a plain
  // section index, the extended index table's entry for SHN_XINDEX, nothing
  // for SHN_UNDEF and the reserved indices. The index itself is not checked
  // against the section count.
  std::optional<std::uint32_t> symbol_section(std::uint32_t symbol_index) const;

  // Relocation sections (SHT_REL and SHT_RELA) that apply to a section: sh_info
  // names it and sh_link names the symbol table. In section-header order.
  const std::vector<std::uint32_t>& relocation_sections_for(std::uint32_t section_index) const;
  // The entries of a relocation section, in table order, each read from the
  // file as it is reached.
  class RelocationEntries;
  RelocationEntries relocation_entries(std::uint32_t relocation_section) const;
  // The same entries as a list.
  std::vector<Relocation> relocations(std::uint32_t relocation_section) const;

 private:
  ElfFile() = default;
  void parse_header();
  void parse_sections();
  void parse_segments();
  void parse_symbols();
  void parse_relocation_sections();
  std::optional<std::string_view> read_string(std::uint32_t table, std::uint32_t offset) const;
  // The header's decompressed size, checked against max_size.
  std::uint64_t decompressed_size(std::uint32_t index, std::uint64_t max_size) const;
  // Decompresses a section into the whole of out; throws unless it gives
  // exactly that many bytes.
  void decompress(std::uint32_t index, std::span<std::uint8_t> out) const;

  std::span<const std::uint8_t> bytes_;
  ElfClass class_ = ElfClass::Elf32;
  std::uint16_t type_ = 0;
  std::uint16_t machine_ = 0;
  std::uint64_t entry_ = 0;
  std::uint64_t phoff_ = 0;
  std::uint64_t shoff_ = 0;
  std::uint16_t phentsize_ = 0;
  std::uint16_t shentsize_ = 0;
  std::uint32_t phnum_ = 0;
  std::uint32_t shnum_ = 0;
  std::uint32_t shstrndx_ = 0;

  std::vector<SectionHeader> sections_;
  std::vector<ProgramHeader> segments_;
  std::optional<std::uint32_t> symtab_index_;
  std::vector<Symbol> symbols_;
  std::vector<std::uint32_t> extended_indices_;              // SHT_SYMTAB_SHNDX entries, if any
  std::vector<std::vector<std::uint32_t>> relocations_for_;  // by target section
};

class ElfFile::RelocationEntries {
 public:
  class iterator {
   public:
    using value_type = Relocation;
    using difference_type = std::ptrdiff_t;

    Relocation operator*() const;
    iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class RelocationEntries;
    iterator(const RelocationEntries* table, std::uint64_t index) : table_(table), index_(index) {}
    const RelocationEntries* table_;
    std::uint64_t index_;
  };

  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, count_}; }
  std::uint64_t size() const { return count_; }

 private:
  friend class ElfFile;
  RelocationEntries(std::span<const std::uint8_t> data, std::uint64_t entry_size,
                    std::uint64_t count, bool elf64, bool rela)
      : data_(data), entry_size_(entry_size), count_(count), elf64_(elf64), rela_(rela) {}

  std::span<const std::uint8_t> data_;
  std::uint64_t entry_size_;
  std::uint64_t count_;
  bool elf64_;
  bool rela_;
};

}  // namespace zuv::elf
