#pragma once
// Builds legacy "ZUVIMG1" tile images and host manifests in memory for tests
// and benchmarks, with switches that break the format on purpose.
//
// Layout of build(): the 40-byte header, the tile records, the template, then
// the patch lists. Tiles with equal patch lists share one stored list (same
// offset and size), as legacy tools wrote them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zuv/package/model.hpp"

namespace zuv::testing {

struct ZuvimgPatch {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> data{};
};

struct ZuvimgTile {
  std::vector<ZuvimgPatch> patches{};
  // Switches for broken files: written instead of the real values.
  std::optional<std::uint64_t> patch_offset_override{};
  std::optional<std::uint32_t> patch_size_override{};
  std::optional<std::uint32_t> crc_override{};
};

class ZuvimgWriter {
 public:
  std::uint32_t linked_base_address = 0x4C000;
  std::uint32_t entry_point = 0x4C000;
  std::uint32_t template_tile = 0;
  std::vector<std::uint8_t> image_template{};
  std::vector<ZuvimgTile> tiles{};
  // Switches for broken files.
  std::uint32_t version = 1;
  std::uint32_t reserved = 0;
  std::optional<std::uint32_t> tile_count_override{};
  std::optional<std::uint32_t> image_size_override{};
  std::optional<std::uint32_t> template_crc_override{};

  std::vector<std::uint8_t> build() const;

  // The image tile `tile` must import as: the template with its patches.
  std::vector<std::uint8_t> tile_image(std::size_t tile) const;
};

// Encodes one patch list as the format stores it.
std::vector<std::uint8_t> encode_patches(const std::vector<ZuvimgPatch>& patches);

// A host manifest that parses back into `exchange`, with a comment line and
// blank lines between the directives.
std::string host_manifest_text(const package::HostExchange& exchange);

}  // namespace zuv::testing
