#include "zuv/elf/linker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "zuv/common/error.hpp"
#include "zuv/common/log.hpp"
#include "zuv/common/quote.hpp"
#include "zuv/elf/definition.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/relocation.hpp"

namespace zuv::elf {
namespace {

constexpr std::uint64_t kMaxAddress = std::numeric_limits<std::uint32_t>::max();

std::vector<ElfFile> parse_objects(const std::vector<std::vector<std::uint8_t>>& objects) {
  std::vector<ElfFile> files;
  files.reserve(objects.size());
  for (const auto& bytes : objects) files.push_back(ElfFile::parse(bytes));
  return files;
}

bool is_placed_kind(const SectionHeader& section) {
  const bool tls = (section.flags & kShfTls) != 0;
  if (section.type == kShtProgbits) {
    return (section.flags & kShfAlloc) != 0 && ((section.flags & kShfExecinstr) != 0 || !tls);
  }
  return section.type == kShtNobits && !tls;
}

// An image whose last byte would lie above the 32-bit tile addresses is not
// made: the steps after placement check it against its length alone.
bool beyond_tile_addresses(std::uint32_t base, std::uint64_t image_size) {
  return image_size > 0 && image_size - 1 > kMaxAddress - base;
}

Placements place_sections(std::span<const ElfFile> files, const SectionSet& kept,
                          std::uint32_t base, std::uint64_t& image_size) {
  Placements placements(files);
  std::uint64_t cursor = 0;
  for (std::size_t object = 0; object < files.size(); ++object) {
    const auto& sections = files[object].sections();
    for (std::uint32_t index = 1; index < sections.size(); ++index) {
      const SectionHeader& section = sections[index];
      if (!kept.contains(object, index) || !is_placed_kind(section) || section.size == 0) continue;
      cursor = align_image_offset(base, cursor, section.addralign == 0 ? 1 : section.addralign);
      if (cursor > kMaxAddress - base) link_error("image address overflow");
      placements.add(
          {object, index, static_cast<std::uint32_t>(base + cursor), cursor, section.size});
      if (__builtin_add_overflow(cursor, section.size, &cursor)) link_error("image size overflow");
    }
  }
  image_size = cursor;
  return placements;
}

ImageBytes allocate_image(std::uint64_t size) {
  try {
    if (size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    return ImageBytes(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw_io_error(ENOMEM);
  }
}

// Copies every placed section's contents into the image; without an image
// (one that is not made) only checks them. A compressed section is checked
// by decompressing it as into the image, by the same call, into a buffer of
// its own size held only for it: that size is its sh_size, whose bytes lie in
// its object, so the buffer is never larger than the object.
void copy_contents(std::span<const ElfFile> files, const Placements& placements,
                   ImageBytes* image) {
  for (const PlacedSection& placed : placements.list()) {
    const ElfFile& file = files[placed.object_index];
    const SectionHeader& section = file.section(placed.section_index);
    if (section.type == kShtNobits) continue;
    if (section.flags & kShfCompressed) {
      if (file.compression_header(placed.section_index).size != placed.size) {
        link_error("section data size mismatch");
      }
      ImageBytes checked;
      if (!image) checked = allocate_image(placed.size);
      std::uint8_t* const destination = image ? image->data() + placed.offset : checked.data();
      file.decompress_into(placed.section_index, {destination, placed.size});
      continue;
    }
    const auto data = file.section_data(placed.section_index);
    if (data.size() != placed.size) link_error("section data size mismatch");
    if (image) std::copy(data.begin(), data.end(), image->begin() + placed.offset);
  }
}

// A defined symbol on its way into the symbol map.
struct Definition {
  // The name's first eight bytes, big-endian and zero-padded: these order as
  // the names do, so most comparisons end here.
  std::uint64_t prefix;
  std::string_view name;
  std::uint32_t value;
  std::size_t order;  // position in symbol-table order
};

Definition definition(std::string_view name, std::uint32_t value, std::size_t order) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return {prefix, name, value, order};
}

bool same_name(const Definition& a, const Definition& b) {
  return a.prefix == b.prefix && a.name == b.name;
}

// By name, and in symbol-table order where a name repeats.
bool name_before(const Definition& a, const Definition& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  const int names = a.name.compare(b.name);
  return names != 0 ? names < 0 : a.order < b.order;
}

// The definitions in placed sections, in symbol-table order, up to the first
// whose address does not fit 32 bits (`overflow` is then set).
std::vector<Definition> placed_definitions(std::span<const ElfFile> files,
                                           const Placements& placements, bool& overflow) {
  std::size_t symbol_count = 0;
  for (const ElfFile& file : files) symbol_count += file.symbols().size();
  std::vector<Definition> definitions;
  definitions.reserve(symbol_count);
  for (std::size_t object = 0; object < files.size(); ++object) {
    const ElfFile& file = files[object];
    const auto& table = file.symbols();
    for (std::uint32_t i = 1; i < table.size(); ++i) {
      const Symbol& symbol = table[i];
      if (!is_definition(file, symbol)) continue;
      const auto name = file.try_symbol_name(symbol).value_or("");
      if (name.empty()) continue;
      const auto section = file.symbol_section(i);
      if (!section) continue;
      const PlacedSection* placed = placements.find(object, *section);
      if (!placed) continue;
      if (symbol.value > kMaxAddress - placed->address) {
        overflow = true;
        return definitions;
      }
      definitions.push_back(definition(
          name, static_cast<std::uint32_t>(placed->address + symbol.value), definitions.size()));
    }
  }
  return definitions;
}

// The definitions sorted by name put into the map one after another at its
// end, with no search through it. A name defined twice fails: the first
// repetition in symbol-table order, unless an address overflow comes before it.
SymbolMap object_symbols(std::span<const ElfFile> files, const Placements& placements) {
  bool overflow = false;
  std::vector<Definition> definitions = placed_definitions(files, placements, overflow);
  std::sort(definitions.begin(), definitions.end(), name_before);
  const Definition* repeated = nullptr;
  for (std::size_t i = 1; i < definitions.size(); ++i) {
    const Definition& d = definitions[i];
    if (same_name(d, definitions[i - 1]) && (!repeated || d.order < repeated->order)) {
      repeated = &d;
    }
  }
  if (repeated) link_error("duplicate symbol " + std::string(repeated->name));
  if (overflow) link_error("symbol address overflow");
  SymbolMap symbols;
  for (const Definition& d : definitions) {
    symbols.emplace_hint(symbols.end(), std::string(d.name), d.value);
  }
  return symbols;
}

std::string debug_form(const SymbolMap& symbols) {
  std::string text = "{";
  for (const auto& [name, value] : symbols) {
    if (text.size() > 1) text += ", ";
    text += quote(name, QuoteStyle::Debug) + ": " + std::to_string(value);
  }
  return text + "}";
}

// The value a relocation entry's symbol stands for, before the addend.
std::int64_t target_value(const ElfFile& file, std::size_t object, const Relocation& entry,
                          const Placements& placements, const SymbolMap& symbols) {
  if (entry.symbol == 0) link_error("unsupported relocation target Absolute");
  const Symbol& symbol = file.symbol(entry.symbol);
  if (symbol.shndx == kShnUndef) {
    const std::string_view name = file.symbol_name(symbol);
    const auto found = symbols.find(name);
    if (found == symbols.end()) link_error("undefined symbol " + std::string(name));
    return found->second;
  }
  const auto section = file.symbol_section(entry.symbol);
  if (!section) link_error("absolute symbol unsupported");
  const PlacedSection& placed = placement(placements, object, *section);
  if (symbol.value >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - placed.address) {
    link_error("relocation value overflow");
  }
  return static_cast<std::int64_t>(placed.address + symbol.value);
}

// Applies every relocation of the placed sections to an image of the given
// length; without the image (one that is not made) only checks them.
void apply_relocations(std::span<const ElfFile> files, const Placements& placements,
                       const SymbolMap& symbols, std::uint32_t base, std::uint64_t image_length,
                       ImageBytes* image) {
  for (const PlacedSection& placed : placements.list()) {
    const ElfFile& file = files[placed.object_index];
    for (const std::uint32_t table : file.relocation_sections_for(placed.section_index)) {
      for (const Relocation entry : file.relocation_entries(table)) {
        const std::int64_t target =
            target_value(file, placed.object_index, entry, placements, symbols);
        std::int64_t value = 0;
        if (__builtin_add_overflow(target, entry.addend, &value)) {
          link_error("relocation value overflow");
        }
        if (value < 0) link_error("negative relocation value");
        std::uint64_t place = 0;
        if (__builtin_add_overflow(placed.offset, entry.offset, &place)) {
          link_error("relocation offset overflow");
        }
        const RelocationField field = encode_relocation(image_length, place, entry.type,
                                                        static_cast<std::uint64_t>(value), base);
        if (image) write_field(*image, field);
      }
    }
  }
}

}  // namespace

LinkedImage link(const std::vector<std::vector<std::uint8_t>>& objects,
                 const LinkOptions& options) {
  log::Fields start;
  start.emplace_back("objects", objects.size());
  start.emplace_back("base", log::Shown{fmt::format("0x{:x}", options.image_base)});
  start.emplace_back("entry", options.entry_symbol);
  log::info("zuv_elf", "linking tile image", std::move(start));
  try {
    const std::vector<ElfFile> files = parse_objects(objects);

    std::vector<std::string> roots{options.entry_symbol};
    roots.insert(roots.end(), options.retained_symbols.begin(), options.retained_symbols.end());
    const SectionSet kept = reachable_sections(files, roots);
    log::debug("zuv_elf", "retained reachable sections", [&] {
      return log::Fields{{"sections", kept.size()}};
    });

    std::uint64_t image_size = 0;
    const Placements placements = place_sections(files, kept, options.image_base, image_size);
    LinkedImage linked;
    linked.base = options.image_base;
    // An image beyond the tile addresses is refused after the later steps
    // have checked it, so that their faults come first, as for any image.
    const bool addressable = !beyond_tile_addresses(options.image_base, image_size);
    if (addressable) linked.bytes = allocate_image(image_size);
    ImageBytes* const image = addressable ? &linked.bytes : nullptr;
    copy_contents(files, placements, image);

    linked.symbols = object_symbols(files, placements);
    for (const auto& [name, value] : options.externals) {
      linked.symbols.insert_or_assign(name, value);
    }
    log::debug("zuv_elf", "resolved linked symbols", [&] {
      return log::Fields{{"symbols", log::Shown{debug_form(linked.symbols)}}};
    });

    apply_relocations(files, placements, linked.symbols, options.image_base, image_size, image);

    const auto entry = linked.symbols.find(options.entry_symbol);
    if (entry == linked.symbols.end()) link_error("missing entry symbol " + options.entry_symbol);
    if (!addressable) link_error("image address overflow");
    linked.entry = entry->second;
    log::Fields done;
    done.emplace_back("bytes", linked.bytes.size());
    done.emplace_back("symbols", linked.symbols.size());
    done.emplace_back("entry", log::Shown{fmt::format("0x{:x}", linked.entry)});
    log::info("zuv_elf", "tile image linked", std::move(done));
    return linked;
  } catch (const ElfReadError&) {
    rethrow_as_object();
  }
}

}  // namespace zuv::elf
