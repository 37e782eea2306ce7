/*
 * Derives the memory each application tile should hold after loading and checks the tile loader
 * model's record against it. tile_memory_mismatches first reports each application tile that the
 * card lacks or holds differently from expected_tile_memory. It then reports each card tile that
 * the application does not describe, and logs every line as a finding before returning them.
 */
#include "simcard/tile_memory.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <set>

#include "simcard/card_protocol.hpp"
#include "simcard/findings_log.hpp"

namespace zuv::simcard {

std::vector<std::uint8_t> expected_tile_memory(const package::Application& app,
                                               std::uint32_t physical_tile) {
  std::vector<std::uint8_t> memory = app.tile_image(physical_tile);
  const std::size_t length = std::max<std::size_t>(memory.size(), card::kMinImageBytes);
  // The image is padded first to the bootloader's minimum, then rounded up to whole frame payloads
  // with zero bytes. A length of two and a half payloads becomes three.
  memory.resize((length + card::kPayloadBytes - 1) / card::kPayloadBytes * card::kPayloadBytes, 0);
  return memory;
}

std::vector<std::string> tile_memory_mismatches(const TileLoaderModel& card,
                                                const package::Application& app) {
  std::vector<std::string> mismatches;
  std::set<std::uint32_t> described;
  for (const auto& tile : app.tiles) {
    described.insert(tile.physical_tile);
    const auto held = card.tiles().find(tile.physical_tile);
    if (held == card.tiles().end()) {
      mismatches.push_back(fmt::format("tile {} was not loaded", tile.physical_tile));
      continue;
    }
    const std::vector<std::uint8_t> expected = expected_tile_memory(app, tile.physical_tile);
    const LoadedTile& loaded = held->second;
    // Digest mode keeps only length and CRC-32, so the expected image is hashed the same way.
    // zlib's crc32 with a null buffer gives the starting value.
    const bool same = card.digest_mode()
                          ? loaded.length == expected.size() &&
                                loaded.crc == ::crc32(::crc32(0, nullptr, 0), expected.data(),
                                                      static_cast<uInt>(expected.size()))
                          : loaded.bytes == expected;
    if (!same) {
      mismatches.push_back(fmt::format("tile {} holds {} bytes that differ from its {}-byte image",
                                       tile.physical_tile, loaded.length, expected.size()));
    }
  }
  for (const auto& [tile, loaded] : card.tiles()) {
    if (!described.contains(tile))
      mismatches.push_back(fmt::format("tile {} is not in the application", tile));
  }
  for (const std::string& mismatch : mismatches) record_finding(mismatch);
  return mismatches;
}

}  // namespace zuv::simcard
