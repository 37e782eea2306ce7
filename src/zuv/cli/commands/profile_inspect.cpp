#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const ProfileInspect&, Context&) { not_built("profile-inspect"); }

}  // namespace zuv::cli
