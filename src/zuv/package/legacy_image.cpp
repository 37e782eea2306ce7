#include "zuv/package/legacy_image.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "zuv/common/little_endian.hpp"
#include "zuv/common/log.hpp"
#include "zuv/package/blob_encoder.hpp"
#include "zuv/package/crc32.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {
namespace {

constexpr std::uint8_t kMagic[8] = {'Z', 'U', 'V', 'I', 'M', 'G', '1', 0};
constexpr std::uint64_t kHeaderSize = 40;
constexpr std::uint64_t kRecordSize = 16;
constexpr std::uint32_t kSegmentFlags = 7;

struct Header {
  std::uint32_t tile_count = 0;
  std::uint32_t linked_base_address = 0;
  std::uint32_t image_size = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t template_crc = 0;
};

Header read_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
      legacy_u32(bytes, 8) != 1) {
    throw_invalid("invalid legacy ZUVIMG header");
  }
  Header header;
  header.tile_count = legacy_u32(bytes, 12);
  header.linked_base_address = legacy_u32(bytes, 16);
  header.image_size = legacy_u32(bytes, 20);
  header.entry_point = legacy_u32(bytes, 24);
  header.template_crc = legacy_u32(bytes, 28);
  const std::uint32_t template_tile = legacy_u32(bytes, 32);
  if (header.tile_count == 0 || header.image_size == 0 || template_tile >= header.tile_count ||
      legacy_u32(bytes, 36) != 0) {
    throw_invalid("invalid legacy ZUVIMG dimensions");
  }
  return header;
}

// a + b, or nothing when the sum does not fit std::size_t.
std::optional<std::size_t> checked_add(std::size_t a, std::size_t b) {
  std::size_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// Applies one patch list to `image` (a copy of the template).
void apply_patches(std::span<const std::uint8_t> bytes, std::size_t cursor, std::size_t patch_end,
                   std::span<std::uint8_t> image) {
  while (cursor < patch_end) {
    const std::uint32_t offset = legacy_u32(bytes, cursor);
    const std::uint32_t size = legacy_u32(bytes, cursor + 4);
    cursor += 8;
    const auto source_end = checked_add(cursor, size);
    if (!source_end || *source_end > patch_end) throw_invalid("legacy ZUVIMG patch data");
    const auto destination_end = checked_add(offset, size);
    if (!destination_end || *destination_end > image.size()) {
      throw_invalid("legacy ZUVIMG patch range");
    }
    std::memcpy(image.data() + offset, bytes.data() + cursor, size);
    cursor = *source_end;
  }
}

// Whether the segment every tile gets can pass validation: inside the tile
// memory window, its end fitting 32 bits.
bool segment_fits_window(const Header& header) {
  const std::uint64_t end = std::uint64_t{header.linked_base_address} + header.image_size;
  return header.linked_base_address >= kTileMemoryBase && end <= kTileMemoryEnd;
}

// What one patch list produced: equal lists give equal images.
struct PatchedImage {
  std::uint32_t crc = 0;
  std::size_t blob = 0;
};

Application import_checked(std::span<const std::uint8_t> bytes) {
  const Header header = read_header(bytes);

  std::size_t records_size;
  std::size_t records_end;
  if (__builtin_mul_overflow(std::size_t{header.tile_count}, kRecordSize, &records_size) ||
      __builtin_add_overflow(kHeaderSize, records_size, &records_end)) {
    throw_invalid("legacy ZUVIMG record overflow");
  }
  const auto template_end = checked_add(records_end, header.image_size);
  if (!template_end) throw_invalid("legacy ZUVIMG template overflow");
  if (*template_end > bytes.size()) throw_invalid("truncated legacy ZUVIMG template");
  const std::span<const std::uint8_t> template_bytes =
      bytes.subspan(records_end, header.image_size);
  if (crc32(template_bytes) != header.template_crc) {
    throw_invalid("legacy ZUVIMG template checksum");
  }

  // Images that validation will refuse anyway are still patched and checked
  // tile by tile, so that the first fault is the one reported, but not kept:
  // their tiles could otherwise hold many times the file in memory. Their
  // segments name blob 0, which then does not exist; validation refuses the
  // first of them for its place either way.
  const bool keep_images = segment_fits_window(header);
  Application app;
  app.tiles.reserve(header.tile_count);
  // Each image is patched in one buffer and, while it is still in cache,
  // checked, hashed and encoded; the application keeps only its encoded form.
  Bytes image(template_bytes.size());
  BlobEncoder encoder;
  // Tiles often share a patch list; the image it makes is built, checked and
  // hashed once.
  std::map<std::pair<std::uint64_t, std::uint32_t>, PatchedImage> patched;
  for (std::uint32_t tile = 0; tile < header.tile_count; ++tile) {
    const std::size_t record = kHeaderSize + kRecordSize * tile;
    const std::uint64_t patch_offset = legacy_u64(bytes, record);
    const std::uint32_t patch_size = legacy_u32(bytes, record + 8);
    const std::uint32_t image_crc = legacy_u32(bytes, record + 12);

    const auto key = std::make_pair(patch_offset, patch_size);
    auto found = patched.find(key);
    if (found == patched.end()) {
      std::uint64_t patch_end;
      if (__builtin_add_overflow(patch_offset, std::uint64_t{patch_size}, &patch_end) ||
          patch_end > bytes.size()) {
        throw_invalid("legacy ZUVIMG patch extent");
      }
      std::memcpy(image.data(), template_bytes.data(), template_bytes.size());
      apply_patches(bytes, patch_offset, patch_end, image);
      const std::uint32_t crc = crc32(image);
      if (crc != image_crc) throw_invalid(fmt::format("legacy ZUVIMG tile {} checksum", tile));
      const std::size_t blob = keep_images ? encoder.add(app.blobs, image) : 0;
      found = patched.emplace(key, PatchedImage{crc, blob}).first;
    } else if (found->second.crc != image_crc) {
      throw_invalid(fmt::format("legacy ZUVIMG tile {} checksum", tile));
    }

    TileImage tile_image;
    tile_image.physical_tile = tile;
    tile_image.entry_point = header.entry_point;
    tile_image.segments.push_back(Segment{.address = header.linked_base_address,
                                          .memory_size = header.image_size,
                                          .blob = found->second.blob,
                                          .blob_offset = 0,
                                          .file_size = header.image_size,
                                          .flags = kSegmentFlags});
    app.tiles.push_back(std::move(tile_image));
  }

  app.validate();
  log::info("zuv_package", "imported legacy ZUVIMG",
            {{"tile_count", header.tile_count}, {"blobs", app.blobs.size()}});
  return app;
}

}  // namespace

std::uint32_t legacy_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const std::optional<std::uint32_t> value = load_le<std::uint32_t>(bytes, offset);
  if (!value) throw_invalid("truncated legacy ZUVIMG");
  return *value;
}

// Two u32 halves, low half first, are one little-endian u64.
std::uint64_t legacy_u64(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const std::optional<std::uint64_t> value = load_le<std::uint64_t>(bytes, offset);
  if (!value) throw_invalid("truncated legacy ZUVIMG");
  return *value;
}

Application import_zuvimg(std::span<const std::uint8_t> bytes) {
  try {
    return import_checked(bytes);
  } catch (const std::bad_alloc&) {
    throw_io_error(ENOMEM);
  }
}

}  // namespace zuv::package
