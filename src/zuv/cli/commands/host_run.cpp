#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const HostRun&, Context&) { not_built("host-run"); }

}  // namespace zuv::cli
