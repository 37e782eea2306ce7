/*
 * Builds device-run inputs in code: a bootloader image of counting words and an ELF executable
 * that wraps it, a configuration image of (offset, value) writes, and loader applications. Each
 * tile of an application gets a data segment and, optionally, a segment without file bytes, all at
 * one fixed image address. Tile bytes come from a seeded generator, so every run reproduces them.
 * write_package_file serializes an application through the package writer.
 */
#include "support/device_fixtures.hpp"

#include <fstream>

#include "support/elf_writer.hpp"
#include "support/little_endian.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::testing {
namespace {

constexpr std::uint32_t kImageAddress = 0x4C010;

package::Bytes tile_pattern(std::uint32_t seed, std::size_t length) {
  package::Bytes bytes(length);
  // The seed is scaled before the congruential steps, so neighbouring seeds start far apart; the +
  // 1 keeps seed 0 from starting at state 0.
  std::uint32_t state = 0x9E3779B9u * (seed + 1);
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Only the top byte of each state is kept, because the low bits of this generator repeat in
    // short cycles.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> bootloader_image(std::size_t bytes) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < bytes; i += 4) {
    // For bytes = 10 the loop writes words 0, 1 and 2 (12 bytes), and the resize then keeps 10 of
    // them.
    append_u32(data, 0xB0070000u + static_cast<std::uint32_t>(i / 4));
  }
  data.resize(bytes);  // the last word cut where the image ends
  return data;
}

std::vector<std::uint8_t> bootloader_elf(std::size_t bytes) {
  std::vector<std::uint8_t> data = bootloader_image(bytes);
  ElfWriter writer;
  writer.file_type = 2;  // ET_EXEC
  writer.entry = 0x4C000;
  // The segment starts at the entry address 0x4C000, so execution begins at the image's first
  // byte.
  writer.add_segment({.vaddr = 0x4C000, .data = std::move(data)});
  return writer.build();
}

std::vector<std::uint8_t> configuration_image(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& writes) {
  std::vector<std::uint8_t> image{'Z', 'U', 'V', 'C', 'F', 'G', '1', 0};
  // Layout: the 8-byte magic, the write count at offset 8, then 8 bytes per write, so two writes
  // take 28 bytes.
  image.resize(12 + 8 * writes.size());
  put_u32(image, 8, static_cast<std::uint32_t>(writes.size()));
  for (std::size_t i = 0; i < writes.size(); ++i) {
    put_u32(image, 12 + 8 * i, writes[i].first);
    put_u32(image, 16 + 8 * i, writes[i].second);
  }
  return image;
}

package::Application loader_application(const LoaderApplicationSpec& spec) {
  package::Application app;
  // The file-backed part excludes the zero tail. With the defaults that is 2048 - 256 = 1792
  // bytes, and the zero segment then starts at 0x4C010 + 1792.
  const std::size_t data_bytes = spec.image_bytes - spec.zero_bytes;
  for (std::uint32_t i = 0; i < spec.tiles; ++i) {
    // List entry 0 is the highest physical tile, so with 64 tiles it is tile 63.
    const std::uint32_t physical = spec.tiles - 1 - i;
    const std::size_t blob =
        app.add_blob(tile_pattern(spec.distinct_images ? physical : 0, data_bytes));
    package::TileImage tile;
    tile.physical_tile = physical;
    tile.entry_point = kImageAddress;
    tile.segments.push_back({.address = kImageAddress,
                             .memory_size = static_cast<std::uint32_t>(data_bytes),
                             .blob = blob,
                             .file_size = static_cast<std::uint32_t>(data_bytes)});
    if (spec.zero_bytes != 0) {
      // This segment follows the data segment directly in memory and sets no file_size.
      tile.segments.push_back({.address = static_cast<std::uint32_t>(kImageAddress + data_bytes),
                               .memory_size = static_cast<std::uint32_t>(spec.zero_bytes),
                               .blob = blob});
    }
    app.tiles.push_back(std::move(tile));
  }
  app.entry_points.push_back({"main", 7, 0});
  return app;
}

void write_package_file(const std::filesystem::path& path, const package::Application& app) {
  package::write_package(app, OutputFile(path.string()));
}

}  // namespace zuv::testing
