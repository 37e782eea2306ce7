#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const ObjectInspect&, Context&) { not_built("object-inspect"); }

}  // namespace zuv::cli
