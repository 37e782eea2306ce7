#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const RunDiagnostic&, Context&) { not_built("run-diagnostic"); }

}  // namespace zuv::cli
