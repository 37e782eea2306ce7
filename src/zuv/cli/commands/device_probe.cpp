#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const DeviceProbe&, Context&) { not_built("device-probe"); }

}  // namespace zuv::cli
