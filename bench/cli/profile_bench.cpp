// Reading and rendering a profile of the whole r480 card: 1,472 tiles with
// 2,000 samples each, 64 distinct steps with a metadata entry each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "package/profile_writers.hpp"
#include "support/card_profile.hpp"
#include "zuv/cli/profile_report/html.hpp"

namespace {

using zuv::package::ProfileReport;

// Keeps its own copy of the card profile in a function-local static, built on first use and shared
// by every benchmark below.
const ProfileReport& card_profile() {
  static const ProfileReport report = zuv::bench::card_profile();
  return report;
}

void BM_RenderProfileHtml(benchmark::State& state) {
  const ProfileReport& report = card_profile();
  std::size_t page_bytes = 0;
  for (auto _ : state) {
    // The page is rendered afresh in each iteration, and only the last page's size is kept for the
    // counter.
    std::string page = zuv::cli::render_profile_html(report);
    page_bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(page_bytes);
  state.counters["samples"] =
      static_cast<double>(zuv::bench::kProfileTiles) * zuv::bench::kProfileSamplesPerTile;
}
BENCHMARK(BM_RenderProfileHtml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadProfile(benchmark::State& state) {
  // The profile is serialized once, outside the timed loop, and every iteration parses that same
  // text.
  const std::string file = zuv::testing::profile_file(card_profile());
  for (auto _ : state) {
    // Building the stream copies the whole file text, so timing is paused to leave only
    // ProfileReport::read in the measurement.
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
    // Without ZUV_PROFILE_PAGE set, each iteration does nothing, so the benchmark still runs but
    // writes no file.
    if (path == nullptr) continue;
    std::ofstream(path, std::ios::binary) << zuv::cli::render_profile_html(card_profile());
  }
}
BENCHMARK(BM_WritePage)->Iterations(1);

}  // namespace
