#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const ObjectLink&, Context&) { not_built("object-link"); }

}  // namespace zuv::cli
