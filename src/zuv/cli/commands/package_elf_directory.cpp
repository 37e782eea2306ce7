#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/package_files.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/elf/elf_file.hpp"
#include "zuv/exchange/topology.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {
namespace {

// Tile memory begins at 0x4C000; segments that start in its first 16 bytes or
// below are not part of a tile's program.
constexpr std::uint64_t kLowestKeptAddress = 0x4C010;
constexpr std::uint32_t kSegmentFlags = 7;
constexpr std::uint64_t kU32Max = 0xFFFFFFFF;

// Blob indices by exact segment contents, so that equal contents are stored
// once without hashing them again. Keys view the bytes of the stored blobs,
// whose buffers never move once added.
class ContentMap {
 public:
  explicit ContentMap(package::Application& app) : app_(app) {}

  std::size_t blob_for(std::span<const std::uint8_t> bytes) {
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const auto found = indices_.find(key); found != indices_.end()) return found->second;
    const std::size_t index = app_.add_blob(package::Bytes(bytes.begin(), bytes.end()));
    const package::Bytes& stored = app_.blobs[index].bytes;
    indices_.emplace(std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()),
                     index);
    return index;
  }

 private:
  package::Application& app_;
  std::unordered_map<std::string_view, std::size_t> indices_;
};

// A segment whose address or end needs more than 32 bits would land at its
// low 32 bits in tile memory; it is refused instead.
void check_fits_32_bits(std::uint32_t tile, const elf::ProgramHeader& segment) {
  if (segment.vaddr > kU32Max || segment.memsz > kU32Max - segment.vaddr) {
    throw CommandError(fmt::format(
        "segment of tile {} at 0x{:x} with memory size 0x{:x} does not fit 32-bit tile addresses",
        tile, segment.vaddr, segment.memsz));
  }
}

package::TileImage tile_image_of(std::uint32_t tile, const elf::ElfFile& elf, ContentMap& contents) {
  package::TileImage image;
  image.physical_tile = tile;
  image.entry_point = static_cast<std::uint32_t>(elf.entry());
  for (std::size_t i = 0; i < elf.segments().size(); ++i) {
    const elf::ProgramHeader& segment = elf.segments()[i];
    if (segment.type != elf::kPtLoad) continue;
    const std::span<const std::uint8_t> bytes = elf.segment_data(i);
    if (bytes.empty() || segment.vaddr < kLowestKeptAddress) continue;
    check_fits_32_bits(tile, segment);
    image.segments.push_back(package::Segment{.address = static_cast<std::uint32_t>(segment.vaddr),
                                              .memory_size = static_cast<std::uint32_t>(segment.memsz),
                                              .blob = contents.blob_for(bytes),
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
  ContentMap contents(app);
  for (std::uint32_t tile = 0; tile < tile_count; ++tile) {
    const std::vector<std::uint8_t> bytes =
        read_whole_file(fmt::format("{}/t_{}.elf", args.directory, tile));
    const elf::ElfFile elf = elf::ElfFile::parse(bytes);
    app.tiles.push_back(tile_image_of(tile, elf, contents));
  }
  app.entry_points.push_back(package::EntryPoint{"elf-directory", 0, args.external_syncs});
  // As for every package builder: created before the writer validates.
  package::write_package(app, create_output_file(args.output));
  context.out << fmt::format("tiles={} uniqueBlobs={} externalSyncs={} output={}\n",
                             app.tiles.size(), app.blobs.size(), args.external_syncs,
                             to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
