// The package reader on any bytes: it returns an application or throws a
// PackageError; anything else (a crash, another exception, a leak, an
// allocation the input does not pay for) is a finding.
#include "zuv/package/package_file.hpp"

#include "harness.hpp"
#include "zuv/package/package_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuv::fuzz::install_logger();
  auto in = zuv::fuzz::stream_of(data, size);
  try {
    const zuv::package::Application app = zuv::package::read_package(in);
    // A package that reads is valid, so every tile image assembles.
    for (const auto& tile : app.tiles) (void)app.tile_image(tile.physical_tile);
  } catch (const zuv::package::PackageError&) {
  }
  return 0;
}
