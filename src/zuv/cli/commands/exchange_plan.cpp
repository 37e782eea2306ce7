#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

void run(const ExchangePlan&, Context&) { not_built("exchange-plan"); }

}  // namespace zuv::cli
