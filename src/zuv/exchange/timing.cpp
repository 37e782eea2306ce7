/*
 * Derives fabric timing from bit fields of physical tile numbers. route_displacement compares
 * folded groups and lanes, direction takes its sign, and time_to_mux adds the displacement's
 * magnitude to terms for crossing, group edges, half turn and row difference.
 */
#include "zuv/exchange/timing.hpp"

#include <cstdlib>

namespace zuv::exchange {
namespace {

std::int32_t group_of(std::uint32_t tile) { return static_cast<std::int32_t>((tile >> 2) & 0xF); }
std::int32_t row_of(std::uint32_t tile) { return static_cast<std::int32_t>((tile >> 6) & 0x1F); }

// Groups 8..15 run back along the row: fold them onto 7..0.
std::int32_t fold(std::int32_t group) { return group <= 7 ? group : group ^ 0xF; }

// Equals 4 * fold(group); e.g. group 9 gives 36 ^ 60 = 24 = 4 * 6.
std::int32_t edge(std::int32_t group) { return group <= 7 ? 4 * group : (4 * group) ^ 0x3C; }

}  // namespace

std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination) {
  const std::int32_t sg = group_of(source);
  const std::int32_t dg = group_of(destination);
  const std::int32_t source_mux = fold(sg) + ((sg >> 3) ^ static_cast<std::int32_t>(source & 1));
  const std::int32_t base = (fold(dg) - source_mux) * 6;
  const std::int32_t lane = static_cast<std::int32_t>(destination & 3);
  const std::int32_t dhalf = dg >> 3;
  // Base is a multiple of six and the offsets are 1, 2, 4 or 5, so the result is never zero. E.g.
  // tile 0 to tile 4: base 6, lane 0 in half 0, result 7; tile 4 to tile 0 gives -5.
  if (lane <= 1) return dhalf == lane ? base + 1 : base + 5;
  return dhalf == static_cast<std::int32_t>(destination & 1) ? base + 2 : base + 4;
}

std::uint32_t direction(std::uint32_t source, std::uint32_t destination) {
  // The displacement is never zero, so 2 always means a negative one.
  return route_displacement(source, destination) >= 1 ? 1 : 2;
}

std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination) {
  const std::int32_t sg = group_of(source);
  const std::int32_t dg = group_of(destination);
  const std::int32_t sl = static_cast<std::int32_t>((source >> 2) & 7);
  const std::int32_t displacement = route_displacement(source, destination);
  const std::int32_t local = (sg & 8) | static_cast<std::int32_t>((source >> 3) & 3);
  const std::int32_t crossing = local - dg + ((sl >> 1) ^ 3);
  // The branch taken depends on whether source and destination lie in different halves (bit 5).
  const std::int32_t turn = ((source ^ destination) & 0x20) == 0 ? sl + 1 : 16 - sl;
  // Two cycles for each row by which the source row exceeds the destination row, negative the
  // other way.
  const std::int32_t row_delta = row_of(source) - row_of(destination);
  return crossing + edge(sg) + turn - edge(dg) + 2 * row_delta + std::abs(displacement) - 34;
}

}  // namespace zuv::exchange
