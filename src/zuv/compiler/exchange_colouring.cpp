#include "zuv/compiler/exchange_colouring.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "zuv/compiler/error.hpp"

namespace zuv::compiler {
namespace {

// Saturation colouring over the tiles of the groups. Every group has an
// anchor, the tile of its own with the most groups. The colours a group sees
// are those of its anchor plus its extra colours: those of its other tiles
// that the anchor lacks. A new colour on a tile raises the saturation of all
// groups anchored there at once (through the tile's colour count), so only
// the groups for which the tile is not the anchor, and those whose extra
// colour it was, are visited one by one.
class SaturationColouring {
 public:
  explicit SaturationColouring(const std::vector<PendingGroup>& groups)
      : groups_(groups),
        tiles_of_(groups.size()),
        anchor_(groups.size()),
        degree_(groups.size()),
        extra_(groups.size()),
        colour_(groups.size()) {
    index_tiles();
    count_degrees();
    for (std::size_t tile = 0; tile < tiles_.size(); ++tile) {
      tiles_[tile].waiting = std::set<std::size_t, ByExtra>(ByExtra{this});
    }
    for (std::size_t group = 0; group < groups_.size(); ++group) {
      tiles_[anchor_[group]].waiting.insert(group);
    }
    for (std::size_t tile = 0; tile < tiles_.size(); ++tile) refresh(tile);
  }
  // The waiting sets' orderings point back at this object.
  SaturationColouring(const SaturationColouring&) = delete;
  SaturationColouring& operator=(const SaturationColouring&) = delete;

  std::vector<std::vector<std::size_t>> run() {
    for (std::size_t step = 0; step < groups_.size(); ++step) {
      if (ready_.empty()) throw CompileError::graph("exchange coloring failed");
      const auto picked = std::get<4>(std::get<Key>(*std::prev(ready_.end())));  // its index
      tiles_[anchor_[picked]].waiting.erase(picked);
      refresh(anchor_[picked]);

      const auto chosen = smallest_free_colour(picked);
      if (chosen > degree_[picked]) throw CompileError::graph("exchange color overflow");
      colour_[picked] = chosen;
      for (auto tile : tiles_of_[picked]) add_colour(tile, chosen);
    }

    std::vector<std::vector<std::size_t>> classes;
    for (std::size_t group = 0; group < groups_.size(); ++group) {
      if (!colour_[group]) throw CompileError::graph("uncolored exchange group");
      if (*colour_[group] >= classes.size()) classes.resize(*colour_[group] + 1);
      classes[*colour_[group]].push_back(group);
    }
    return classes;
  }

 private:
  // Orders the groups of one anchor: their shared anchor colours aside, the
  // greatest key last.
  struct ByExtra {
    const SaturationColouring* self;
    bool operator()(std::size_t a, std::size_t b) const {
      return self->key(a, self->extra_[a].size()) < self->key(b, self->extra_[b].size());
    }
  };

  // The selection key with the given saturation; the index makes it unique.
  using Key = std::tuple<std::size_t, std::size_t, std::uint16_t, std::uint64_t, std::size_t>;

  Key key(std::size_t group, std::size_t saturation) const {
    return {saturation, degree_[group], static_cast<std::uint16_t>(~groups_[group].source),
            ~groups_[group].tensor.index, group};
  }

  struct Tile {
    std::vector<std::size_t> groups;    // every group on the tile, ascending
    std::vector<std::size_t> visitors;  // those anchored elsewhere
    std::vector<bool> has_colour;
    std::size_t colours = 0;                                   // set entries of has_colour
    std::size_t first_free = 0;                                // below it every colour is present
    std::set<std::size_t, ByExtra> waiting{ByExtra{nullptr}};  // uncoloured, anchored here
    std::optional<std::tuple<Key, std::size_t>> entry;         // in ready_
    // Colour -> groups anchored here holding it as an extra colour (some
    // entries may be stale).
    std::unordered_map<std::size_t, std::vector<std::size_t>> extra_holders;
  };

  bool has(std::size_t tile, std::size_t colour) const {
    const auto& flags = tiles_[tile].has_colour;
    return colour < flags.size() && flags[colour];
  }

  void index_tiles() {
    std::map<std::uint16_t, std::size_t> dense;
    for (std::size_t group = 0; group < groups_.size(); ++group) {
      std::vector<std::uint16_t> tiles = groups_[group].destinations;
      tiles.push_back(groups_[group].source);
      std::sort(tiles.begin(), tiles.end());
      tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
      for (auto tile : tiles) {
        auto [found, inserted] = dense.emplace(tile, tiles_.size());
        if (inserted) tiles_.emplace_back();
        tiles_of_[group].push_back(found->second);
        tiles_[found->second].groups.push_back(group);
      }
    }
    for (std::size_t group = 0; group < groups_.size(); ++group) {
      std::sort(tiles_of_[group].begin(), tiles_of_[group].end());
      anchor_[group] = *std::max_element(tiles_of_[group].begin(), tiles_of_[group].end(),
                                         [&](std::size_t a, std::size_t b) {
                                           return tiles_[a].groups.size() < tiles_[b].groups.size();
                                         });
      for (auto tile : tiles_of_[group]) {
        if (tile != anchor_[group]) tiles_[tile].visitors.push_back(group);
      }
    }
  }

  bool on_tile(std::size_t group, std::size_t tile) const {
    return std::binary_search(tiles_of_[group].begin(), tiles_of_[group].end(), tile);
  }

  // The groups sharing a tile with each group: all of its anchor's, and
  // those of its other tiles not on the anchor, counted once.
  void count_degrees() {
    std::vector<std::size_t> seen_by(groups_.size(), groups_.size());
    for (std::size_t group = 0; group < groups_.size(); ++group) {
      const auto anchor = anchor_[group];
      std::size_t degree = tiles_[anchor].groups.size() - 1;
      for (auto tile : tiles_of_[group]) {
        if (tile == anchor) continue;
        for (auto other : tiles_[tile].groups) {
          if (other == group || seen_by[other] == group || on_tile(other, anchor)) continue;
          seen_by[other] = group;
          ++degree;
        }
      }
      degree_[group] = degree;
    }
  }

  std::size_t smallest_free_colour(std::size_t group) const {
    std::size_t colour = 0;
    for (auto tile : tiles_of_[group]) colour = std::max(colour, tiles_[tile].first_free);
    for (bool moved = true; moved;) {
      moved = false;
      for (auto tile : tiles_of_[group]) {
        while (has(tile, colour)) {
          ++colour;
          moved = true;
        }
      }
    }
    return colour;
  }

  // Puts the best waiting group of a tile into the ready set with its full
  // saturation.
  void refresh(std::size_t tile) {
    auto& state = tiles_[tile];
    if (state.entry) ready_.erase(*state.entry);
    state.entry.reset();
    if (state.waiting.empty()) return;
    const auto best = *std::prev(state.waiting.end());
    state.entry = std::make_tuple(key(best, state.colours + extra_[best].size()), tile);
    ready_.insert(*state.entry);
  }

  template <typename Change>
  void change_extra(std::size_t group, Change change) {
    auto& waiting = tiles_[anchor_[group]].waiting;
    waiting.erase(group);
    change(extra_[group]);
    waiting.insert(group);
    refresh(anchor_[group]);
  }

  void add_colour(std::size_t tile, std::size_t colour) {
    if (has(tile, colour)) return;
    auto& state = tiles_[tile];
    if (state.has_colour.size() <= colour) state.has_colour.resize(colour + 1, false);
    state.has_colour[colour] = true;
    ++state.colours;
    while (has(tile, state.first_free)) ++state.first_free;

    // Groups whose anchor is elsewhere may see a new colour.
    for (auto group : state.visitors) {
      const auto anchor = anchor_[group];
      if (colour_[group] || has(anchor, colour) || extra_[group].count(colour) != 0) {
        continue;
      }
      change_extra(group, [&](auto& extra) { extra.insert(colour); });
      tiles_[anchor].extra_holders[colour].push_back(group);
    }
    // Groups anchored here gained the colour through the anchor; those that
    // had it as an extra colour keep their saturation.
    auto holders = state.extra_holders.find(colour);
    if (holders != state.extra_holders.end()) {
      for (auto group : holders->second) {
        if (colour_[group] || extra_[group].count(colour) == 0) continue;
        change_extra(group, [&](auto& extra) { extra.erase(colour); });
      }
      state.extra_holders.erase(holders);
    }
    refresh(tile);
  }

  const std::vector<PendingGroup>& groups_;
  std::vector<Tile> tiles_;                         // by dense tile number
  std::vector<std::vector<std::size_t>> tiles_of_;  // dense tiles of each group, ascending
  std::vector<std::size_t> anchor_;                 // dense tile
  std::vector<std::size_t> degree_;                 // conflicting groups
  std::vector<std::set<std::size_t>> extra_;        // colours seen beyond the anchor's
  std::vector<std::optional<std::size_t>> colour_;
  std::set<std::tuple<Key, std::size_t>> ready_;  // each tile's best waiting group
};

}  // namespace

std::vector<std::vector<std::size_t>> colour_groups(const std::vector<PendingGroup>& groups) {
  return SaturationColouring(groups).run();
}

}  // namespace zuv::compiler
