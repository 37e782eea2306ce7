#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const RunOutput&, Context&) { not_built("run-output"); }

}  // namespace zuv::cli
