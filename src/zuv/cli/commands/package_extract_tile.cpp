#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/common/file_descriptor.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {

void run(const PackageExtractTile& args, Context& context) {
  const package::Bytes image = [&] {
    // Every blob is checked; only the tile's own bytes are kept.
    const package::Application app =
        package::read_package(open_for_reading(args.package),
                              [&](std::uint32_t tile) { return tile == args.physical_tile; });
    return app.tile_image(args.physical_tile);
  }();
  // Nothing is written unless the image could be assembled.
  write_file_bytes(args.output, image);
  context.out << fmt::format("physicalTile={} bytes={} output={}\n", args.physical_tile,
                             image.size(), to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
