// Reading and rendering a profile of the whole r480 card: 1,472 tiles with
// 2,000 samples each, 64 distinct steps with a metadata entry each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "package/profile_writers.hpp"
#include "zuv/cli/profile_html.hpp"

namespace {

using zuv::package::ProfileReport;

constexpr std::uint32_t kTiles = 1472;
constexpr std::uint32_t kSamplesPerTile = 2000;

const ProfileReport& card_profile() {
  static const ProfileReport report = [] {
    ProfileReport r;
    r.clock_hz = 1330000000;
    r.tiles.reserve(kTiles);
    for (std::uint32_t tile = 0; tile < kTiles; ++tile) {
      zuv::package::TileProfile& t = r.tiles.emplace_back();
      t.physical_tile = tile;
      t.samples.reserve(kSamplesPerTile);
      std::uint32_t cycle = tile * 7;
      for (std::uint32_t i = 0; i < kSamplesPerTile; ++i) {
        zuv::package::CycleSample& s = t.samples.emplace_back();
        const std::uint32_t phase = i % 64;
        s.step.phase = phase;
        s.step.epoch = phase % 3;
        s.step.local_index = i;
        s.step.kind = phase % 2 == 0 ? zuv::package::ProfileStepKind::Exchange
                                     : zuv::package::ProfileStepKind::Compute;
        s.step.operation = "layer0.op" + std::to_string(phase % 16);
        if (phase % 2 == 1) s.step.kernel = "kernel" + std::to_string(phase % 8);
        s.step.metadata = {{"shape", std::to_string(phase * 32) + "x64"}};
        s.start_cycle = cycle;
        cycle += 50 + (i * 37 + tile) % 400;
        s.end_cycle = cycle;
        cycle += 10;
      }
    }
    return r;
  }();
  return report;
}

void BM_RenderProfileHtml(benchmark::State& state) {
  const ProfileReport& report = card_profile();
  std::size_t page_bytes = 0;
  for (auto _ : state) {
    std::string page = zuv::cli::render_profile_html(report);
    page_bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(page_bytes);
  state.counters["samples"] = static_cast<double>(kTiles) * kSamplesPerTile;
}
BENCHMARK(BM_RenderProfileHtml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadProfile(benchmark::State& state) {
  const std::string file = zuv::testing::profile_file(card_profile());
  for (auto _ : state) {
    state.PauseTiming();
    std::istringstream in(file);
    state.ResumeTiming();
    ProfileReport report = ProfileReport::read(in);
    benchmark::DoNotOptimize(report.tiles.data());
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ReadProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writes the rendered page for a look in a browser: ZUV_PROFILE_PAGE=path.
void BM_WritePage(benchmark::State& state) {
  const char* path = std::getenv("ZUV_PROFILE_PAGE");
  for (auto _ : state) {
    if (path == nullptr) continue;
    std::ofstream(path, std::ios::binary) << zuv::cli::render_profile_html(card_profile());
  }
}
BENCHMARK(BM_WritePage)->Iterations(1);

}  // namespace
