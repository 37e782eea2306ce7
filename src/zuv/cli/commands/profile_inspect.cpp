#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/profile_files.hpp"

namespace zuv::cli {
namespace {

struct OperationTotals {
  std::uint64_t phases = 0;  // distinct (phase, epoch) pairs of the operation
  std::uint64_t cycles = 0;  // sum of their longest samples
  std::uint32_t max_phase_cycles = 0;
};

}  // namespace

void run(const ProfileInspect& args, Context& context) {
  const package::ProfileReport report = read_profile_file(args.profile);

  // The longest single sample of every (phase, epoch, operation), over all
  // tiles, in key order; samples within one key are not added up.
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::string>, std::uint32_t> longest;
  for (const package::TileProfile& tile : report.tiles) {
    for (const package::CycleSample& sample : tile.samples) {
      // Unsigned: an end below the start wraps modulo 2^32.
      const std::uint32_t duration = sample.end_cycle - sample.start_cycle;
      auto [it, inserted] = longest.try_emplace(
          {sample.step.phase, sample.step.epoch, sample.step.operation}, duration);
      if (!inserted) it->second = std::max(it->second, duration);
    }
  }

  // Byte order of the operation texts.
  std::map<std::string, OperationTotals> operations;
  for (const auto& [key, duration] : longest) {
    OperationTotals& totals = operations[std::get<2>(key)];
    totals.phases += 1;
    totals.cycles += duration;
    totals.max_phase_cycles = std::max(totals.max_phase_cycles, duration);
  }

  for (const auto& [operation, totals] : operations) {
    context.out << fmt::format("operation={} phases={} cycles={} maxPhaseCycles={}\n", operation,
                               totals.phases, totals.cycles, totals.max_phase_cycles);
  }
}

}  // namespace zuv::cli
