#pragma once
// Compares what the simulated card's tiles hold with what the application
// says they hold.
#include <cstdint>
#include <string>
#include <vector>

#include "simcard/tile_loader_model.hpp"
#include "zuv/package/application.hpp"

namespace zuv::simcard {

// What the bootloader leaves in a tile's memory from the image address on:
// the tile image, zero-extended to the bootloader's minimum and then to
// whole frame payloads.
std::vector<std::uint8_t> expected_tile_memory(const package::Application& app,
                                               std::uint32_t physical_tile);

// One line per tile whose memory differs from its image, per tile of the
// application the card lacks and per tile the card holds beyond it; empty
// when the card holds every tile image byte for byte (or CRC for CRC in
// digest mode).
std::vector<std::string> tile_memory_mismatches(const TileLoaderModel& card,
                                                const package::Application& app);

}  // namespace zuv::simcard
