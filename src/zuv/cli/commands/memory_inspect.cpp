/*
 * Prints a memory profile as text: each tile that passes the --tile filter gets a header line with
 * its logical and physical numbers and region count, then one indented line per region. Tiles and
 * regions keep the file's order.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/profile_files.hpp"
#include "zuv/common/quote.hpp"

namespace zuv::cli {
namespace {

using package::memory_profile::MemoryRegion;
using package::memory_profile::TileMemory;

// An empty filter keeps every tile; otherwise a tile is kept when any filter value equals either
// its logical or its physical number, so 5 selects logical tile 5 and physical tile 5 alike.
bool selected(const TileMemory& tile, const std::vector<std::uint16_t>& filter) {
  return filter.empty() || std::any_of(filter.begin(), filter.end(), [&](std::uint16_t wanted) {
           return wanted == tile.logical_tile || wanted == tile.physical_tile;
         });
}

std::string region_line(const MemoryRegion& region) {
  // In 64 bits: a region may reach past the 32-bit address space.
  const std::uint64_t end = std::uint64_t{region.address} + region.size;
  // A region with no tensor shows "-".
  const std::string tensor = region.tensor ? std::to_string(*region.tensor) : "-";
  // A region live to the end prints "end" instead of the sentinel number.
  const std::string until = region.live_until == package::memory_profile::kLiveToEnd
                                ? "end"
                                : std::to_string(region.live_until);
  return fmt::format(
      "  address=0x{:x} size={} end=0x{:x} category={} tensor={} live={}..{} name={}\n",
      region.address, region.size, end, region.category, tensor, region.live_from, until,
      quote(region.name, QuoteStyle::Debug));
}

}  // namespace

void run(const MemoryInspect& args, Context& context) {
  const package::memory_profile::MemoryProfile profile = read_memory_profile_file(args.profile);
  for (const TileMemory& tile : profile.tiles) {
    if (!selected(tile, args.tile)) continue;
    context.out << fmt::format("logicalTile={} physicalTile={} regions={}\n", tile.logical_tile,
                               tile.physical_tile, tile.regions.size());
    for (const MemoryRegion& region : tile.regions) context.out << region_line(region);
  }
}

}  // namespace zuv::cli
