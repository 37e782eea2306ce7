/*
 * Plans a point-to-point exchange on the r480 topology and formats the sender and receiver rows.
 * The rows are either printed or written to a file, followed by a one-line summary.
 */
#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/plan_row.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::cli {

void run(const ExchangePlan& args, Context& context) {
  const exchange::Plan plan = [&] {
    const exchange::Topology topology = exchange::Topology::r480();
    return topology.point_to_point(args.sender, args.receiver, args.count);
  }();
  const std::string text =
      fmt::format("sender {}:{}\nreceiver {}:{}\n", args.sender, format_plan_row(plan.sender),
                  args.receiver, format_plan_row(plan.receiver));
  // Without an output path the plan text itself goes to context.out; with one, only the summary
  // line does.
  if (!args.output) {
    context.out << text;
    return;
  }
  write_file_text(*args.output, text);
  context.out << fmt::format("sender={} receiver={} count={} output={}\n", args.sender,
                             args.receiver, args.count, to_utf8_lossy(*args.output));
}

}  // namespace zuv::cli
