/*
 * Builds the r480 logical-to-physical table by computing each entry from its logical number, and
 * looks entries up with a bounds check; the planners map logical tiles through physical().
 */
#include "zuv/exchange/topology.hpp"

#include "zuv/exchange/error.hpp"

namespace zuv::exchange {
namespace {
constexpr std::uint16_t kR480Tiles = 1472;
constexpr std::uint16_t kR480Rows = 23;
}  // namespace

std::uint16_t r480_logical_to_physical(std::uint16_t logical) {
  // Pairs of logical tiles walk down one column of rows and back up the next.
  const std::uint16_t pair = logical / 2;
  const std::uint16_t lane = logical % 2;
  // Each block of 46 logical tiles (23 pairs) fills one column of rows, odd blocks running back;
  // e.g. logical 46 is pair 23, block 1, row 22, physical 22 * 64 + 1 = 1409.
  const std::uint16_t block = pair / kR480Rows;
  std::uint16_t row = pair % kR480Rows;
  if (block % 2 == 1) row = (kR480Rows - 1) - row;
  // Blocks 2k and 2k+1, with lanes 0 and 1, fill columns 4k..4k+3; 32 blocks reach column 63 and
  // row 22, physical 1471.
  const std::uint16_t column = (block / 2) * 4 + (block % 2);
  return static_cast<std::uint16_t>(row * 64 + column + lane * 2);
}

Topology Topology::r480() {
  std::vector<std::uint16_t> map(kR480Tiles);
  for (std::uint16_t logical = 0; logical < kR480Tiles; ++logical) {
    map[logical] = r480_logical_to_physical(logical);
  }
  return Topology(std::move(map));
}

std::uint16_t Topology::physical(std::uint16_t logical) const {
  if (logical >= logical_to_physical_.size()) throw ExchangeError::tile(logical);
  return logical_to_physical_[logical];
}

}  // namespace zuv::exchange
