/*
 * Builds a synthetic profile for every tile from back-to-back samples whose step fields repeat
 * every 64 samples: even phases are exchanges, and odd phases are compute steps that carry a
 * kernel name.
 */
#include "support/card_profile.hpp"

#include <string>

namespace zuv::bench {

package::ProfileReport card_profile() {
  package::ProfileReport report;
  report.clock_hz = 1330000000;
  report.tiles.reserve(kProfileTiles);
  for (std::uint32_t tile = 0; tile < kProfileTiles; ++tile) {
    package::TileProfile& t = report.tiles.emplace_back();
    t.physical_tile = tile;
    t.samples.reserve(kProfileSamplesPerTile);
    std::uint32_t cycle = tile * 7;
    for (std::uint32_t i = 0; i < kProfileSamplesPerTile; ++i) {
      package::CycleSample& s = t.samples.emplace_back();
      const std::uint32_t phase = i % 64;
      s.step.phase = phase;
      s.step.epoch = phase % 3;
      s.step.local_index = i;
      s.step.kind =
          phase % 2 == 0 ? package::ProfileStepKind::Exchange : package::ProfileStepKind::Compute;
      s.step.operation = "layer0.op" + std::to_string(phase % 16);
      if (phase % 2 == 1) s.step.kernel = "kernel" + std::to_string(phase % 8);
      s.step.metadata = {{"shape", std::to_string(phase * 32) + "x64"}};
      s.start_cycle = cycle;
      // Durations run from 50 to 449 cycles, with a 10-cycle gap after each sample; on tile 0,
      // sample 0 covers cycles 0 to 50 and sample 1 covers cycles 60 to 147.
      cycle += 50 + (i * 37 + tile) % 400;
      s.end_cycle = cycle;
      cycle += 10;
    }
  }
  return report;
}

}  // namespace zuv::bench
