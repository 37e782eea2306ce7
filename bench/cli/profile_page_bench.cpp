// The profile report of the whole card (1,472 tiles × 2,000 samples) in
// headless Chromium: when its charts are drawn after navigation, and the
// latency of a zoom, a cursor click and a search, timed inside the page until
// the canvases are drawn. The page is opened a few times; each benchmark
// reports the figures of all openings as its iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/card_profile.hpp"
#include "support/headless_page.hpp"
#include "support/scratch_dir.hpp"
#include "support/source_tree.hpp"
#include "zuv/cli/profile_report/html.hpp"

namespace {

constexpr int kOpenings = 3;

// Holds everything gathered from the openings. A non-empty error makes every benchmark in this
// file skip.
struct PageFigures {
  std::string error;
  double page_bytes = 0;
  // A numeric result adds one value per opening and an array result adds all its elements. For
  // example, a figure with five numbers per opening gathers 15 values over three openings.
  std::map<std::string, std::vector<double>> milliseconds;  // by figure name
};

// The page is opened kOpenings times inside a static initializer on the first call. All seven
// benchmarks then read this one cached result, so the browser runs only once per process.
const PageFigures& page_figures() {
  static const PageFigures figures = [] {
    PageFigures f;
    if (!zuv::testing::chromium_available()) {
      f.error = "chromium is not installed";
      return f;
    }
    const std::string page = zuv::cli::render_profile_html(zuv::bench::card_profile());
    const std::string harness = zuv::testing::read_source_file("bench/cli/profile_page_bench.js");
    f.page_bytes = static_cast<double>(page.size());
    zuv::testing::HeadlessPageOptions options;
    options.width = 1400;
    options.height = 900;
    options.virtual_time_budget_ms = 60000;
    options.timeout_seconds = 600;
    // The loop stops at the first opening that yields no figures. Values from earlier openings
    // stay, but the error is set and every benchmark skips.
    for (int i = 0; i < kOpenings && f.error.empty(); ++i) {
      zuv::testing::ScratchDir dir;
      const auto run = zuv::testing::open_headless_page(dir.path(), page, "", harness, options);
      // Parsing with exceptions off turns missing or malformed output into a discarded value. That
      // value fails the is_object check, so the browser log is reported instead.
      const auto results = nlohmann::json::parse(run.results.value_or(""), nullptr, false);
      if (!results.is_object() || results.contains("harnessError")) {
        f.error = "no figures from the page: " +
                  (results.is_object() ? results["harnessError"].dump() : run.browser_log);
        break;
      }
      for (const auto& [name, value] : results.items()) {
        if (value.is_number()) f.milliseconds[name].push_back(value.get<double>());
        if (value.is_array())
          for (const auto& v : value) f.milliseconds[name].push_back(v.get<double>());
      }
    }
    return f;
  }();
  return figures;
}

// For even counts it takes the upper middle element: sorted {1, 2, 3, 5} gives 3. An empty list
// gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Reports one figure: each measurement is one iteration's time.
void report(benchmark::State& state, const std::string& name) {
  const PageFigures& f = page_figures();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  // at throws std::out_of_range if the page reported no figure of this name.
  const std::vector<double>& values = f.milliseconds.at(name);
  std::size_t i = 0;
  // Iterations cycle through the stored values, divided by 1000 because SetIterationTime takes
  // seconds. When the iteration count equals the number of values, each value is reported exactly
  // once.
  for (auto _ : state) state.SetIterationTime(values[i++ % values.size()] / 1000);
  state.counters["median_ms"] = median(values);
  state.counters["max_ms"] = *std::max_element(values.begin(), values.end());
  state.counters["page_MB"] = f.page_bytes / 1e6;
}

void BM_PageChartsDrawn(benchmark::State& state) { report(state, "chartsDrawn"); }
void BM_PageChartsPainted(benchmark::State& state) { report(state, "chartsPainted"); }
void BM_PageZoomIn(benchmark::State& state) { report(state, "zoomIn"); }
void BM_PageZoomOut(benchmark::State& state) { report(state, "zoomOut"); }
void BM_PageCursorClick(benchmark::State& state) { report(state, "cursor"); }
void BM_PageSearchKeystroke(benchmark::State& state) { report(state, "keystroke"); }
void BM_PageSearch(benchmark::State& state) { report(state, "search"); }

// With manual time, the reported time of each iteration is the latency measured inside the page,
// not the time of the loop itself.
BENCHMARK(BM_PageChartsDrawn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kOpenings);
BENCHMARK(BM_PageChartsPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kOpenings);
BENCHMARK(BM_PageZoomIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5 * kOpenings);
BENCHMARK(BM_PageZoomOut)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5 * kOpenings);
BENCHMARK(BM_PageCursorClick)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5 * kOpenings);
BENCHMARK(BM_PageSearchKeystroke)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6 * kOpenings);
BENCHMARK(BM_PageSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6 * kOpenings);

}  // namespace
