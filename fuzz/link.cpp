// The linker on one object of any bytes: a linked image or an ElfError.
//
// The options come from the object itself, so that mutations reach every
// step: the entry symbol is its first global definition, every undefined
// symbol gets an external value, and the image base is e_entry (0x4c000 when
// that is 0).
#include <string>

#include "harness.hpp"
#include "zuv/elf/definition.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/linker.hpp"

namespace {

using namespace zuv::elf;

LinkOptions options_for(std::span<const std::uint8_t> bytes) {
  LinkOptions options{0x4C000, "start", {}, {}};
  try {
    const ElfFile file = ElfFile::parse(bytes);
    if (file.entry() != 0) options.image_base = static_cast<std::uint32_t>(file.entry());
    bool have_entry = false;
    std::uint32_t next_external = 0x4C100;
    for (std::uint32_t index = 1; index < file.symbols().size(); ++index) {
      const Symbol& symbol = file.symbol(index);
      const auto name = file.try_symbol_name(symbol);
      if (!name || name->empty()) continue;
      if (symbol.shndx == kShnUndef) {
        options.externals.emplace(std::string(*name), next_external);
        next_external += 0x10;
      } else if (!have_entry && symbol.binding() != kStbLocal && is_definition(file, symbol)) {
        options.entry_symbol = std::string(*name);
        have_entry = true;
      }
    }
  } catch (const ElfReadError&) {
    // link() reports it.
  }
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuv::fuzz::log_everything_to_nowhere();
  const std::vector<std::uint8_t> object(data, data + size);
  try {
    (void)link({object}, options_for(object));
  } catch (const ElfError&) {
  }
  return 0;
}
