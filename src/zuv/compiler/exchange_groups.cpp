/*
 * Gathers the transfers of one exchange phase into groups keyed by source tile, tensor and byte
 * count, and decides whether two groups touch a common tile. group_transfers gives each new key
 * the next group index through an ordered map, so groups keep first-appearance order, then sorts
 * and deduplicates every destination list. exchange_groups_conflict scans the lists linearly, so
 * it does not depend on that ordering.
 */
#include "zuv/compiler/exchange_groups.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace zuv::compiler {
namespace {

bool contains(const std::vector<std::uint16_t>& tiles, std::uint16_t tile) {
  return std::find(tiles.begin(), tiles.end(), tile) != tiles.end();
}

}  // namespace

std::vector<PendingGroup> group_transfers(const std::vector<Transfer>& transfers) {
  std::vector<PendingGroup> groups;
  std::map<std::tuple<std::uint16_t, TensorId, std::uint32_t>, std::size_t> by_key;
  for (const auto& transfer : transfers) {
    auto key = std::make_tuple(transfer.source_tile, transfer.tensor, transfer.bytes);
    // A key seen before finds its existing group index; only a new key takes groups.size() and
    // creates a group.
    auto [found, inserted] = by_key.emplace(key, groups.size());
    if (inserted) {
      groups.push_back(PendingGroup{transfer.source_tile, transfer.tensor, transfer.bytes, {}});
    }
    groups[found->second].destinations.push_back(transfer.destination_tile);
  }
  // Repeated destinations collect within a group until this pass; for example, destinations 7, 2,
  // 7 become 2, 7.
  for (auto& group : groups) {
    std::sort(group.destinations.begin(), group.destinations.end());
    group.destinations.erase(std::unique(group.destinations.begin(), group.destinations.end()),
                             group.destinations.end());
  }
  return groups;
}

bool exchange_groups_conflict(std::uint16_t left_source,
                              const std::vector<std::uint16_t>& left_destinations,
                              std::uint16_t right_source,
                              const std::vector<std::uint16_t>& right_destinations) {
  if (left_source == right_source) return true;
  if (contains(left_destinations, right_source)) return true;
  if (contains(right_destinations, left_source)) return true;
  // Shared destination: every left tile is searched in the right list, so lists of 3 and 4 tiles
  // cost up to 12 comparisons.
  return std::any_of(left_destinations.begin(), left_destinations.end(),
                     [&](std::uint16_t tile) { return contains(right_destinations, tile); });
}

}  // namespace zuv::compiler
