// The linker on one object of any bytes: a linked image or an ElfError.
//
// The options come from the object itself, so that mutations reach every
// step: the entry symbol is its first global definition, every undefined
// symbol gets an external value, and the image base is e_entry (0x4c000 when
// that is 0).
//
// The image is one zeroed buffer as long as the image, and an object may ask
// for gigabytes of it with a few bytes (an SHT_NOBITS section, a large
// alignment): the linker serves that by design. Such objects are not linked
// here, where each gigabyte costs seconds of the sanitizer's bookkeeping.
#include <algorithm>
#include <optional>
#include <string>

#include "harness.hpp"
#include "zuv/elf/definition.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/linker.hpp"

namespace {

using namespace zuv::elf;

constexpr std::uint64_t kLargestImage = std::uint64_t{64} << 20;

// Room the sections could take in an image: their sizes and their alignment padding.
bool could_be_large(const ElfFile& file) {
  std::uint64_t room = 0;
  for (const SectionHeader& section : file.sections()) {
    if (section.size == 0) continue;
    room += std::min(section.size, kLargestImage) + std::min(section.addralign, kLargestImage);
  }
  return room > kLargestImage;
}

// The options, or nothing for an object whose image could be large.
std::optional<LinkOptions> options_for(std::span<const std::uint8_t> bytes) {
  LinkOptions options{0x4C000, "start", {}, {}};
  try {
    const ElfFile file = ElfFile::parse(bytes);
    if (could_be_large(file)) return std::nullopt;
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
  zuv::fuzz::install_logger();
  const std::vector<std::uint8_t> object(data, data + size);
  const std::optional<LinkOptions> options = options_for(object);
  if (!options) return -1;  // not worth keeping in the corpus
  try {
    (void)link({object}, *options);
  } catch (const ElfError&) {
  }
  return 0;
}
