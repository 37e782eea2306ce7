#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const PackageExtractTile&, Context&) { not_built("package-extract-tile"); }

}  // namespace zuv::cli
