#pragma once
// Colouring of transfer groups into classes that share no tile, in
// saturation order.
#include <cstddef>
#include <vector>

#include "zuv/compiler/exchange_groups.hpp"

namespace zuv::compiler {

// Colour classes by saturation order: the uncoloured group with the most
// distinct colours among its conflicting groups goes next, then the one with
// the most conflicts, the smaller source, the smaller tensor, and on a fully
// equal key the higher index; it takes the smallest colour none of its
// conflicting groups has. Class i lists the group indices of colour i in
// ascending order. Throws CompileError (Graph) on the internal consistency
// failures.
//
// Two groups conflict exactly when they have a tile in common, so conflicts
// are followed through the groups of each tile rather than through pairs:
// groups that all share one tile (many tensors from one source) cost time
// in proportion to their number, not to its square.
std::vector<std::vector<std::size_t>> colour_groups(const std::vector<PendingGroup>& groups);

}  // namespace zuv::compiler
