#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const PackageInspect&, Context&) { not_built("package-inspect"); }

}  // namespace zuv::cli
