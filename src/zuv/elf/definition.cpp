/*
 * Decides from a symbol's section index, type and binding whether it counts as a definition.
 */
#include "zuv/elf/definition.hpp"

namespace zuv::elf {

bool is_definition(const ElfFile& file, const Symbol& symbol) {
  if (symbol.shndx == kShnUndef) return false;
  if (symbol.shndx >= kShnLoreserve && symbol.shndx != kShnXindex) return false;
  switch (symbol.type()) {
    case kSttObject:
    case kSttFunc:
      return true;
    case kSttNotype: {
      if (symbol.binding() != kStbLocal) return true;
      const auto name = file.try_symbol_name(symbol);
      // A local untyped symbol whose name cannot be read stays a definition rather than being
      // dropped.
      return !name || !name->starts_with('$');
    }
    default:
      return false;
  }
}

}  // namespace zuv::elf
