// The legacy image import ("ZUVIMG1") on any bytes: a valid application or a
// PackageError.
#include "zuv/package/legacy_image.hpp"

#include "harness.hpp"
#include "zuv/package/package_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuv::fuzz::install_logger();
  try {
    const zuv::package::Application app =
        zuv::package::import_zuvimg(zuv::fuzz::bytes_of(data, size));
    for (const auto& tile : app.tiles) (void)app.tile_image(tile.physical_tile);
  } catch (const zuv::package::PackageError&) {
  }
  return 0;
}
