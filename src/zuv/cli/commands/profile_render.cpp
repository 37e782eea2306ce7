#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const ProfileRender&, Context&) { not_built("profile-render"); }

}  // namespace zuv::cli
