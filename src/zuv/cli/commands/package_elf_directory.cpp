#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const PackageElfDirectory&, Context&) { not_built("package-elf-directory"); }

}  // namespace zuv::cli
