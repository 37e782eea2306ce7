/*
 * Links the named object files into one image, writes its bytes to the output path and prints the
 * image's base, entry, byte count and symbol count.
 */
#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/object_file_input.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/elf/linker.hpp"

namespace zuv::cli {

void run(const ObjectLink& args, Context& context) {
  std::vector<std::vector<std::uint8_t>> objects;
  objects.reserve(args.objects.size());
  // Every input is read before linking, so a missing file fails before any output is written.
  for (const auto& path : args.objects) objects.push_back(read_object_file(path));

  elf::LinkOptions options;
  options.image_base = args.base;
  options.entry_symbol = args.entry;
  // Each --symbol becomes an external definition; a repeated name keeps its last value.
  for (const auto& symbol : args.symbol) {
    options.externals.insert_or_assign(symbol.name, symbol.value);
  }

  const elf::LinkedImage image = elf::link(objects, options);
  write_file_bytes(args.output, image.bytes);
  context.out << fmt::format("base=0x{:x} entry=0x{:x} bytes={} symbols={}\n", image.base,
                             image.entry, image.bytes.size(), image.symbols.size());
}

}  // namespace zuv::cli
