#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const Load&, Context&) { not_built("load"); }

}  // namespace zuv::cli
