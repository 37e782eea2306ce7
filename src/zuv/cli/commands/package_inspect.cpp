/*
 * Reads a package and prints one line of counts (tiles, blobs, their total size, inputs, outputs,
 * weights, entry points and configuration writes) with the compiler version.
 */
#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/common/file_descriptor.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {

void run(const PackageInspect& args, Context& context) {
  // Every blob is checked; none of their bytes is needed after that.
  const package::Application app =
      package::read_package(open_for_reading(args.package), [](std::uint32_t) { return false; });
  // The total over all blobs is accumulated in 64 bits.
  std::uint64_t uncompressed_bytes = 0;
  for (const package::Blob& blob : app.blobs) uncompressed_bytes += blob.size();
  context.out << fmt::format(
      "compiler={} tiles={} blobs={} uncompressedBytes={} inputs={} outputs={} weights={} "
      "entries={} configWrites={}\n",
      app.compiler_version, app.tiles.size(), app.blobs.size(), uncompressed_bytes,
      app.inputs.size(), app.outputs.size(), app.weights.size(), app.entry_points.size(),
      app.device_config_writes.size());
}

}  // namespace zuv::cli
