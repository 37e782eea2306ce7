// Assembly of one tile's flat memory image from its segments.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "zuv/common/log.hpp"
#include "zuv/package/application.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {

// The base is the lowest segment address and the length reaches the furthest segment end, so gaps
// between segments stay inside the image. For example, segments at 0x1000 of size 0x200 and at
// 0x1400 of size 0x100 give base 0x1000 and length max(0x200, 0x500) = 0x500.
TileImageLayout Application::tile_image_layout(const TileImage& tile) const {
  if (tile.segments.empty()) throw_invalid("tile has no loadable segments");
  TileImageLayout layout;
  layout.base = tile.segments.front().address;
  for (const auto& segment : tile.segments) layout.base = std::min(layout.base, segment.address);
  for (const auto& segment : tile.segments) {
    layout.length =
        std::max(layout.length,
                 static_cast<std::uint32_t>(segment.address - layout.base + segment.memory_size));
  }

  // Validation guarantees these; they are checked again so that an
  // unvalidated application cannot make a copy leave the image or the blob.
  layout.pieces.reserve(tile.segments.size());
  for (const auto& segment : tile.segments) {
    const std::uint64_t at = segment.address - layout.base;
    // The blob bound is tested as file_size <= size - blob_offset only after blob_offset <= size
    // holds, so the subtraction cannot wrap.
    const bool sound = segment.file_size <= segment.memory_size &&
                       at + segment.memory_size <= layout.length && segment.blob < blobs.size() &&
                       segment.blob_offset <= blobs[segment.blob].bytes.size() &&
                       segment.file_size <= blobs[segment.blob].bytes.size() - segment.blob_offset;
    if (!sound) throw_invalid(fmt::format("invalid segment on tile {}", tile.physical_tile));
    // A segment with no file bytes adds no piece; its memory keeps whatever the image is created
    // with.
    if (segment.file_size == 0) continue;
    layout.pieces.push_back(
        ImagePiece{static_cast<std::uint32_t>(at),
                   blobs[segment.blob].bytes.span().subspan(
                       static_cast<std::size_t>(segment.blob_offset), segment.file_size)});
  }

  log::trace("zuv_package", "reconstructing tile image", [&] {
    return log::Fields{{"physical_tile", tile.physical_tile},
                       {"load_base", fmt::format("0x{:x}", layout.base)},
                       {"image_bytes", layout.length}};
  });
  return layout;
}

Bytes Application::tile_image(std::uint32_t physical_tile) const {
  // The first tile with the number is taken; validation rejects duplicate tile numbers.
  const auto tile = std::find_if(tiles.begin(), tiles.end(), [&](const TileImage& t) {
    return t.physical_tile == physical_tile;
  });
  if (tile == tiles.end()) throw_invalid(fmt::format("unknown tile {}", physical_tile));
  const TileImageLayout layout = tile_image_layout(*tile);
  Bytes image(layout.length);
  for (const ImagePiece& piece : layout.pieces) {
    // The soundness check keeps each copy inside the image, since file_size <= memory_size and at
    // + memory_size <= length.
    std::memcpy(image.data() + piece.offset, piece.bytes.data(), piece.bytes.size());
  }
  return image;
}

}  // namespace zuv::package
