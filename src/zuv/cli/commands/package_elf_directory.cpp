#include <fmt/format.h>

#include "zuv/cli/command_error.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/elf/elf_file.hpp"
#include "zuv/exchange/topology.hpp"
#include "zuv/package/blob_encoder.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {
namespace {

// Tile memory begins at 0x4C000; segments that start in its first 16 bytes or
// below are not part of a tile's program.
constexpr std::uint64_t kLowestKeptAddress = 0x4C010;
constexpr std::uint32_t kSegmentFlags = 7;
constexpr std::uint64_t kU32Max = 0xFFFFFFFF;

// A segment whose address or end needs more than 32 bits would land at its
// low 32 bits in tile memory; it is refused instead.
void check_fits_32_bits(std::uint32_t tile, const elf::ProgramHeader& segment) {
  if (segment.vaddr > kU32Max || segment.memsz > kU32Max - segment.vaddr) {
    throw CommandError(fmt::format(
        "segment of tile {} at 0x{:x} with memory size 0x{:x} does not fit 32-bit tile addresses",
        tile, segment.vaddr, segment.memsz));
  }
}

// The tile's segments are encoded straight from the file's bytes, while they
// are in cache; only the encoded forms are kept, and equal contents share one
// blob by their digest.
package::TileImage tile_image_of(std::uint32_t tile, const elf::ElfFile& elf,
                                 package::BlobEncoder& encoder, package::Application& app) {
  package::TileImage image;
  image.physical_tile = tile;
  image.entry_point = static_cast<std::uint32_t>(elf.entry());
  for (std::size_t i = 0; i < elf.segments().size(); ++i) {
    const elf::ProgramHeader& segment = elf.segments()[i];
    if (segment.type != elf::kPtLoad) continue;
    const std::span<const std::uint8_t> bytes = elf.segment_data(i);
    if (bytes.empty() || segment.vaddr < kLowestKeptAddress) continue;
    check_fits_32_bits(tile, segment);
    const std::size_t blob = encoder.add(app.blobs, bytes);
    image.segments.push_back(
        package::Segment{.address = static_cast<std::uint32_t>(segment.vaddr),
                         .memory_size = static_cast<std::uint32_t>(segment.memsz),
                         .blob = blob,
                         .blob_offset = 0,
                         .file_size = static_cast<std::uint32_t>(bytes.size()),
                         .flags = kSegmentFlags});
  }
  return image;
}

}  // namespace

void run(const PackageElfDirectory& args, Context& context) {
  const std::size_t tile_count = exchange::Topology::r480().tile_count();
  package::Application app;
  package::BlobEncoder encoder;
  // Every file is read into one buffer in turn: nothing of it is kept.
  std::vector<std::uint8_t> file;
  for (std::uint32_t tile = 0; tile < tile_count; ++tile) {
    read_file_bytes(fmt::format("{}/t_{}.elf", args.directory, tile), file);
    const elf::ElfFile elf = elf::ElfFile::parse(file);
    app.tiles.push_back(tile_image_of(tile, elf, encoder, app));
  }
  app.entry_points.push_back(package::EntryPoint{"elf-directory", 0, args.external_syncs});
  // As for every package builder: created before the writer validates.
  package::write_package(app, OutputFile(args.output));
  context.out << fmt::format("tiles={} uniqueBlobs={} externalSyncs={} output={}\n",
                             app.tiles.size(), app.blobs.size(), args.external_syncs,
                             to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
