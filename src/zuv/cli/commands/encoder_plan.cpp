#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const EncoderPlan&, Context&) { not_built("encoder-plan"); }

}  // namespace zuv::cli
