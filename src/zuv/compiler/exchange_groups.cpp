#include "zuv/compiler/exchange_groups.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "zuv/compiler/error.hpp"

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
    auto [found, inserted] = by_key.emplace(key, groups.size());
    if (inserted) {
      groups.push_back(PendingGroup{transfer.source_tile, transfer.tensor, transfer.bytes, {}});
    }
    groups[found->second].destinations.push_back(transfer.destination_tile);
  }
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
  return std::any_of(left_destinations.begin(), left_destinations.end(),
                     [&](std::uint16_t tile) { return contains(right_destinations, tile); });
}

std::vector<std::vector<std::size_t>> conflict_adjacency(const std::vector<PendingGroup>& groups) {
  // Sources never receive in their own group, so two groups conflict exactly
  // when they have a tile in common; gathering the groups of each tile finds
  // every conflicting pair without testing all pairs.
  std::map<std::uint16_t, std::vector<std::size_t>> groups_of_tile;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    groups_of_tile[groups[index].source].push_back(index);
    for (auto tile : groups[index].destinations) {
      if (tile != groups[index].source) groups_of_tile[tile].push_back(index);
    }
  }
  std::vector<std::vector<std::size_t>> adjacency(groups.size());
  for (const auto& [tile, members] : groups_of_tile) {
    for (auto index : members) {
      for (auto other : members) {
        if (other != index) adjacency[index].push_back(other);
      }
    }
  }
  for (auto& neighbours : adjacency) {
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
  }
  return adjacency;
}

std::vector<std::vector<std::size_t>> colour_groups(
    const std::vector<PendingGroup>& groups,
    const std::vector<std::vector<std::size_t>>& adjacency) {
  const auto count = groups.size();
  std::vector<std::size_t> saturation(count, 0);
  std::vector<std::set<std::size_t>> neighbour_colours(count);
  std::vector<std::optional<std::size_t>> colour(count);

  // Ordered so that the last element is the next group to colour: the highest
  // saturation, then degree, then the smaller source, then the smaller
  // tensor, and on a fully equal key the higher index.
  auto before = [&](std::size_t a, std::size_t b) {
    auto key = [&](std::size_t i) {
      return std::make_tuple(saturation[i], adjacency[i].size(),
                             static_cast<std::uint16_t>(~groups[i].source), ~groups[i].tensor.index,
                             i);
    };
    return key(a) < key(b);
  };
  std::set<std::size_t, decltype(before)> uncoloured(before);
  for (std::size_t i = 0; i < count; ++i) uncoloured.insert(i);

  for (std::size_t step = 0; step < count; ++step) {
    if (uncoloured.empty()) throw CompileError::graph("exchange coloring failed");
    auto picked = *std::prev(uncoloured.end());
    uncoloured.erase(std::prev(uncoloured.end()));

    const auto& neighbours = adjacency[picked];
    std::vector<bool> taken(neighbours.size() + 1, false);
    for (auto neighbour : neighbours) {
      if (colour[neighbour] && *colour[neighbour] < taken.size()) taken[*colour[neighbour]] = true;
    }
    auto free = std::find(taken.begin(), taken.end(), false);
    if (free == taken.end()) throw CompileError::graph("exchange color overflow");
    auto chosen = static_cast<std::size_t>(free - taken.begin());
    colour[picked] = chosen;

    // Only uncoloured neighbours that see this colour for the first time
    // change their key.
    for (auto neighbour : neighbours) {
      if (colour[neighbour] || !neighbour_colours[neighbour].insert(chosen).second) continue;
      uncoloured.erase(neighbour);
      ++saturation[neighbour];
      uncoloured.insert(neighbour);
    }
  }

  std::vector<std::vector<std::size_t>> classes;
  for (std::size_t index = 0; index < count; ++index) {
    if (!colour[index]) throw CompileError::graph("uncolored exchange group");
    if (*colour[index] >= classes.size()) classes.resize(*colour[index] + 1);
    classes[*colour[index]].push_back(index);
  }
  return classes;
}

}  // namespace zuv::compiler
