// Assembly of one tile's flat memory image from its segments.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "zuv/common/log.hpp"
#include "zuv/package/application.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {

Bytes Application::tile_image(std::uint32_t physical_tile) const {
  const auto tile = std::find_if(tiles.begin(), tiles.end(),
                                 [&](const TileImage& t) { return t.physical_tile == physical_tile; });
  if (tile == tiles.end()) throw_invalid(fmt::format("unknown tile {}", physical_tile));
  if (tile->segments.empty()) throw_invalid("tile has no loadable segments");

  std::uint32_t base = tile->segments.front().address;
  for (const auto& segment : tile->segments) base = std::min(base, segment.address);
  std::uint32_t length = 0;
  for (const auto& segment : tile->segments) {
    length = std::max(length, static_cast<std::uint32_t>(segment.address - base + segment.memory_size));
  }

  // Validation guarantees these; they are checked again so that an
  // unvalidated application cannot make the copy leave the image or the blob.
  for (const auto& segment : tile->segments) {
    const std::uint64_t at = segment.address - base;
    const bool sound = segment.file_size <= segment.memory_size && at + segment.memory_size <= length &&
                       segment.blob < blobs.size() && segment.blob_offset <= blobs[segment.blob].bytes.size() &&
                       segment.file_size <= blobs[segment.blob].bytes.size() - segment.blob_offset;
    if (!sound) throw_invalid(fmt::format("invalid segment on tile {}", physical_tile));
  }

  Bytes image(length);
  log::trace("zuv_package", "reconstructing tile image", [&] {
    return log::Fields{
        {"physical_tile", physical_tile}, {"load_base", fmt::format("0x{:x}", base)}, {"image_bytes", length}};
  });
  for (const auto& segment : tile->segments) {
    if (segment.file_size == 0) continue;
    std::memcpy(image.data() + (segment.address - base),
                blobs[segment.blob].bytes.data() + segment.blob_offset, segment.file_size);
  }
  return image;
}

}  // namespace zuv::package
