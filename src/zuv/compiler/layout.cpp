/*
 * Decides how one tensor is spread over tiles, then derives per-tile figures from that decision.
 * choose_layout fixes the tile list and the sharding kind; local_bytes divides the tensor's bytes
 * over that tile list; worker_count depends only on the element count.
 */
#include "zuv/compiler/layout.hpp"

#include <algorithm>

namespace zuv::compiler {
namespace {

// Ceiling division written without value + divisor - 1, so it cannot overflow near the top of the
// range; for example 2049 / 1024 gives 2 + 1 = 3. The divisor must be nonzero, and both callers
// ensure it is.
std::uint64_t divide_rounding_up(std::uint64_t value, std::uint64_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

}  // namespace

Layout choose_layout(const Tensor& tensor, std::uint16_t tile_count) {
  auto wanted = divide_rounding_up(tensor.bytes(), 1024);
  // A zero-byte tensor still gets tile 0, and a tile_count of 0 counts as 1. For example, 5000
  // bytes wants 5 tiles; with tile_count 4 it gets tiles 0..3.
  auto count = std::clamp<std::uint64_t>(wanted, 1, std::max<std::uint16_t>(tile_count, 1));
  Layout layout;
  layout.tensor = tensor.id;
  for (std::uint64_t tile = 0; tile < count; ++tile) {
    layout.tiles.push_back(static_cast<std::uint16_t>(tile));
  }
  auto dimensions = tensor.shape.size();
  // A two-dimensional weight is checked first, so it takes Columns rather than Rows.
  if (tensor.kind == TensorKind::Weight && dimensions == 2) {
    layout.sharding = Sharding::Columns;
  } else if (dimensions > 2) {
    layout.sharding = Sharding::Heads;
  } else if (dimensions == 2) {
    layout.sharding = Sharding::Rows;
  } else {
    layout.sharding = Sharding::Replicated;
  }
  layout.alignment = 16;
  return layout;
}

std::uint64_t local_bytes(const Tensor& tensor, const Layout& layout) {
  // Taking the max with 1 keeps an empty tile list from dividing by zero.
  return divide_rounding_up(tensor.bytes(), std::max<std::uint64_t>(layout.tiles.size(), 1));
}

std::uint8_t worker_count(const Tensor& tensor) { return tensor.elements() >= 96 ? 6 : 1; }

}  // namespace zuv::compiler
