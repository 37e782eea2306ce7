#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const KernelCompile&, Context&) { not_built("kernel-compile"); }

}  // namespace zuv::cli
