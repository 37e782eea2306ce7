#pragma once
// Compilation of a tensor graph into a schedule of exchange and compute
// phases over tiles, with the static SRAM plan.
#include <vector>

#include "zuv/compiler/graph.hpp"
#include "zuv/compiler/options.hpp"
#include "zuv/compiler/schedule.hpp"

namespace zuv::compiler {

// Validates the graph and the options, lays out every tensor, schedules the
// operations in graph order and plans SRAM. Throws CompileError.
Schedule compile(const Graph& graph, const CompilerOptions& options);

// Refuses a transfer within one tile or of no bytes ("invalid exchange
// transfer") and two deliveries of one tensor to one tile.
void validate_transfers(const std::vector<Transfer>& transfers);

}  // namespace zuv::compiler
