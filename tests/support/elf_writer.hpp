#pragma once
// Builds little-endian ELF files (32- or 64-bit) in memory for tests:
// sections, a symbol table, REL/RELA sections and program headers, with
// switches that break the structure on purpose.
//
// Sections get indices in the order they are added (from 1; relocation
// sections included). The symbol table, its extended index table (when a
// symbol uses SHN_XINDEX), the symbol string table and the section-name
// string table follow, in that order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zuv::testing {

struct ElfWriterSection {
  std::string name{};
  std::uint32_t type = 1;  // SHT_PROGBITS
  std::uint64_t flags = 0;
  std::uint64_t addralign = 1;
  std::vector<std::uint8_t> data{};
  std::uint64_t nobits_size = 0;  // sh_size of an SHT_NOBITS section
  std::uint64_t address = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  std::uint64_t entsize = 0;
  // Switches for broken files: written instead of the real values.
  std::optional<std::uint64_t> offset_override{};
  std::optional<std::uint64_t> size_override{};
  std::optional<std::uint32_t> name_override{};
};

struct ElfWriterSymbol {
  std::string name{};
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  std::uint8_t binding = 1;  // STB_GLOBAL
  std::uint8_t type = 0;     // STT_NOTYPE
  std::uint16_t shndx = 0;
  std::uint32_t xindex = 0;  // the extended index table's entry
  std::optional<std::uint32_t> name_override{};
};

struct ElfWriterRelocation {
  std::uint64_t offset = 0;
  std::uint32_t type = 0;
  std::uint32_t symbol = 0;
  std::int64_t addend = 0;
};

struct ElfWriterSegment {
  std::uint32_t type = 1;  // PT_LOAD
  std::uint32_t flags = 7;
  std::uint64_t vaddr = 0;
  std::uint64_t memsz = 0;  // 0: the data's size
  std::vector<std::uint8_t> data{};
  std::optional<std::uint64_t> offset_override{};
  std::optional<std::uint64_t> filesz_override{};
};

// Where build() put things, for tests that patch the bytes afterwards.
struct ElfLayout {
  std::uint64_t phoff = 0;
  std::uint64_t shoff = 0;
  std::vector<std::uint64_t> section_offsets;  // by section index
  std::uint32_t symtab_index = 0;              // 0: no symbol table
};

// SHF_ALLOC | SHF_EXECINSTR.
inline constexpr std::uint64_t kTextFlags = 0x6;
// SHF_ALLOC | SHF_WRITE.
inline constexpr std::uint64_t kDataFlags = 0x3;

class ElfWriter {
 public:
  bool elf64 = false;
  std::uint16_t machine = 248;
  std::uint16_t file_type = 1;  // ET_REL
  std::uint64_t entry = 0;
  bool force_symbol_table = false;  // a symbol table even without symbols
  // Switches for broken files.
  std::optional<std::uint32_t> shnum_override{};
  std::optional<std::uint32_t> shstrndx_override{};
  std::optional<std::uint64_t> shoff_override{};
  std::optional<std::uint16_t> shentsize_override{};
  std::optional<std::uint64_t> symtab_entsize_override{};
  bool extended_numbering = false;  // counts and name-table index through section 0

  std::uint32_t add_section(ElfWriterSection section);
  // Returns the symbol's index (the null symbol is index 0).
  std::uint32_t add_symbol(ElfWriterSymbol symbol);
  // Adds a ".rel"/".rela" section for the target; returns its section index.
  std::uint32_t add_relocations(std::uint32_t target, std::vector<ElfWriterRelocation> entries,
                                bool rela = true);
  void add_segment(ElfWriterSegment segment);

  // Index the symbol table will have.
  std::uint32_t symtab_index() const;

  std::vector<std::uint8_t> build(ElfLayout* layout = nullptr) const;

 private:
  struct PendingSection {
    ElfWriterSection section;
    bool relocations = false;  // a relocation section: entries, sh_link the symbol table
    std::vector<ElfWriterRelocation> entries{};
  };
  std::vector<PendingSection> sections_;
  std::vector<ElfWriterSymbol> symbols_;
  std::vector<ElfWriterSegment> segments_;
};

// A .text section of the given bytes with alignment 4, the usual first section.
ElfWriterSection text_section(std::vector<std::uint8_t> data, std::string name = ".text");

// The contents of an SHF_COMPRESSED section: the ELF32 compression header
// (ch_type, ch_size, ch_addralign), then the packed bytes.
std::vector<std::uint8_t> compressed_section_data(std::uint32_t type, std::uint32_t size,
                                                  std::uint32_t addralign,
                                                  std::span<const std::uint8_t> packed);

}  // namespace zuv::testing
