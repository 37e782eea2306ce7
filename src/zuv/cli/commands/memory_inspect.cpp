#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const MemoryInspect&, Context&) { not_built("memory-inspect"); }

}  // namespace zuv::cli
