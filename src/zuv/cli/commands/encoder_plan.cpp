/*
 * Compiles the default encoder graph for the requested tile count and lowers its exchanges onto
 * the r480 topology. It writes the lowered exchanges and the schedule as one JSON document and
 * prints a summary line. The summary adds up the launches and estimated cycles of every lowered
 * phase.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/output_file.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/compiler/compile.hpp"
#include "zuv/compiler/encoder.hpp"
#include "zuv/compiler/json.hpp"
#include "zuv/compiler/lowering.hpp"

namespace zuv::cli {

void run(const EncoderPlan& args, Context& context) {
  const auto graph = compiler::encoder_graph(compiler::EncoderConfig{});
  compiler::CompilerOptions options;
  // tiles comes from the command line (default 64). The tile count printed below is read from the
  // schedule, not from this option.
  options.tile_count = args.tiles;
  const auto schedule = compiler::compile(graph, options);
  const auto lowered = [&] {
    const auto topology = exchange::Topology::r480();
    return schedule.lower_exchanges(topology);
  }();

  // The value tree sorts every object's keys; dump(2) indents by two blanks
  // and ends with the closing brace.
  nlohmann::json document = nlohmann::json::object();
  document["exchange"] = lowered;
  document["schedule"] = schedule;
  write_text_file(args.output, document.dump(2));

  // Launches are summed in 32 bits and cycles in 64 bits, one lowered phase at a time.
  std::uint32_t launches = 0;
  std::uint64_t cycles = 0;
  for (const auto& phase : lowered) {
    launches += phase.cost.launches;
    cycles += phase.cost.estimated_cycles;
  }
  context.out << fmt::format(
      "ops={} tensors={} phases={} allocations={} tiles={} exchangeLaunches={} "
      "exchangeCycles={} output={}\n",
      graph.ops.size(), graph.tensors.size(), schedule.phases.size(), schedule.allocations.size(),
      schedule.tile_count, launches, cycles, to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
