#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const EncoderReference&, Context&) { not_built("encoder-reference"); }

}  // namespace zuv::cli
