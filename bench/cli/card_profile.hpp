/*
 * Builds one synthetic whole-card ProfileReport at a 1.33 GHz clock. Each tile holds back-to-back
 * samples whose step fields cycle with the sample index. Their start and end cycles are derived
 * from the tile and sample numbers, so every call yields the same data.
 */
#pragma once
// A profile of the whole r480 card for the profile benchmarks: 1,472 tiles
// with 2,000 samples each, 64 distinct steps with a metadata entry each.
#include <cstdint>
#include <string>

#include "zuv/package/profile_report.hpp"

namespace zuv::bench {

inline constexpr std::uint32_t kCardTiles = 1472;
inline constexpr std::uint32_t kCardSamplesPerTile = 2000;

inline const package::ProfileReport& card_profile() {
  // The lambda runs on the first call only, so the 2,944,000 samples (1472 × 2000) are generated
  // once per process. Every later call returns the same report.
  static const package::ProfileReport report = [] {
    package::ProfileReport r;
    r.clock_hz = 1330000000;
    r.tiles.reserve(kCardTiles);
    for (std::uint32_t tile = 0; tile < kCardTiles; ++tile) {
      package::TileProfile& t = r.tiles.emplace_back();
      t.physical_tile = tile;
      t.samples.reserve(kCardSamplesPerTile);
      // Each tile starts 7 cycles after the previous one, so tile 3's first sample begins at cycle
      // 21.
      std::uint32_t cycle = tile * 7;
      for (std::uint32_t i = 0; i < kCardSamplesPerTile; ++i) {
        package::CycleSample& s = t.samples.emplace_back();
        // Steps repeat every 64 samples. Even phases are Exchange steps and odd phases are Compute
        // steps, and only Compute steps get a kernel name.
        const std::uint32_t phase = i % 64;
        s.step.phase = phase;
        s.step.epoch = phase % 3;
        s.step.local_index = i;
        s.step.kind = phase % 2 == 0 ? package::ProfileStepKind::Exchange : package::ProfileStepKind::Compute;
        s.step.operation = "layer0.op" + std::to_string(phase % 16);
        if (phase % 2 == 1) s.step.kernel = "kernel" + std::to_string(phase % 8);
        s.step.metadata = {{"shape", std::to_string(phase * 32) + "x64"}};
        s.start_cycle = cycle;
        // Sample lengths range from 50 to 449 cycles, with a 10-cycle gap after each. For tile 1,
        // sample 0 runs from cycle 7 to 58 (50 + 1 % 400), and sample 1 starts at 68.
        cycle += 50 + (i * 37 + tile) % 400;
        s.end_cycle = cycle;
        cycle += 10;
      }
    }
    return r;
  }();
  return report;
}

}  // namespace zuv::bench
