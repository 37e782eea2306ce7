#pragma once
// Lowering of a schedule's exchange phases: Schedule::lower_exchanges turns
// each exchange phase into one epoch of conflict-free classes of multicast
// groups, run one after another, and one exchange program per tile.
#include "zuv/compiler/lowered_exchange.hpp"
#include "zuv/compiler/schedule.hpp"
#include "zuv/exchange/topology.hpp"
