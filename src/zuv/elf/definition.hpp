#pragma once
// Which symbols of an object count as definitions, for the inspector and the
// linker alike.
#include "zuv/elf/elf_file.hpp"

namespace zuv::elf {

// True for a symbol defined in a section of the object: objects and functions,
// and untyped symbols except local ones whose name begins with "$" (mapping
// symbols). Undefined, absolute, common and other reserved indices are not.
bool is_definition(const ElfFile& file, const Symbol& symbol);

}  // namespace zuv::elf
