#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const PackageImportZuvimg&, Context&) { not_built("package-import-zuvimg"); }

}  // namespace zuv::cli
