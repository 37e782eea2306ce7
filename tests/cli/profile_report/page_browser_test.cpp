// Opens a rendered profile report in headless Chromium, drives its controls
// through a harness script and checks what the page shows. Skipped when no
// Chromium is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/headless_page.hpp"
#include "support/scratch_dir.hpp"
#include "support/source_tree.hpp"
#include "zuv/cli/profile_report/html.hpp"

namespace zuv::cli {
namespace {

using nlohmann::json;
using package::ProfileStepKind;

constexpr const char* kHostile = "</script><img src=x onerror=window.zuvInjected=1>";

// Collects script errors and blocked requests from the first moment on, and
// what the page shows while it is still loading: the first look at the
// controls and the loading notice, taken before the page's script runs.
constexpr const char* kEarlyHook = R"(<script>
window.zuvHarnessErrors = [];
window.zuvHarnessBlocked = [];
window.zuvHarnessLoading = null;
window.addEventListener("error", (e) => zuvHarnessErrors.push(String(e.message || e.type)), true);
document.addEventListener("securitypolicyviolation",
  (e) => zuvHarnessBlocked.push(e.blockedURI + " " + e.violatedDirective));
new MutationObserver((_, observer) => {
  const controls = document.getElementById("controls"), loading = document.getElementById("loading");
  if (!controls || !loading) return;
  observer.disconnect();
  zuvHarnessLoading = { state: document.body.dataset.state, controlsInert: controls.inert,
                        display: getComputedStyle(loading).display, text: loading.textContent };
}).observe(document, { childList: true, subtree: true });
</script>)";

package::CycleSample sample(std::string operation, ProfileStepKind kind, std::uint32_t start,
                            std::uint32_t end, std::string kernel = {},
                            std::vector<package::ProfileMetadata> metadata = {}) {
  package::ProfileStep step;
  step.operation = std::move(operation);
  step.kind = kind;
  step.kernel = std::move(kernel);
  step.metadata = std::move(metadata);
  return {std::move(step), start, end};
}

// Three tiles in unsorted order; the full range is 1000 cycles.
package::ProfileReport browser_profile() {
  using K = ProfileStepKind;
  package::ProfileReport report;
  report.clock_hz = 1500000000;
  report.tiles.push_back({7,
                          {sample("mm", K::Compute, 5000, 5100, "gemm", {{"m", "1"}}),
                           sample("send", K::Exchange, 5900, 6000)}});
  report.tiles.push_back({2, {sample(kHostile, K::Compute, 0, 400, "", {{"<b>", "&amp;"}})}});
  report.tiles.push_back({3, {sample("Add", K::Exchange, 50, 60)}});
  return report;
}

// Runs at a device pixel ratio of 1 and of 2: the page behaves alike and draws
// its canvases at the ratio.
class ProfilePageBrowser : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!testing::chromium_available()) GTEST_SKIP() << "chromium is not installed";
  }

  json open_page(const package::ProfileReport& report) {
    return open_page(render_profile_html(report));
  }

  // Runs the page with the harness and returns the harness results.
  json open_page(const std::string& page) {
    const std::string harness =
        testing::read_source_file("tests/cli/profile_report/page_harness.js");
    EXPECT_FALSE(harness.empty());
    testing::HeadlessPageOptions options;
    options.device_scale_factor = GetParam();
    testing::HeadlessPageRun run =
        testing::open_headless_page(dir_.path(), page, kEarlyHook, harness, options);
    if (!run.results) {
      ADD_FAILURE() << "no harness results; browser log:\n"
                    << run.browser_log << "\nDOM:\n"
                    << run.dom.substr(0, 4000);
      return json::object();
    }
    json results = json::parse(*run.results, nullptr, false);
    if (results.is_discarded()) ADD_FAILURE() << "unreadable harness results: " << *run.results;
    return results;
  }

  testing::ScratchDir dir_;
};

// Views set by pointer events are exact up to the pixel the event lands on.
void expect_view(const json& step, double start, double end, double tolerance = 1e-6) {
  ASSERT_TRUE(step.contains("view")) << step.dump();
  EXPECT_NEAR(step["view"][0].get<double>(), start, tolerance) << step.dump();
  EXPECT_NEAR(step["view"][1].get<double>(), end, tolerance) << step.dump();
}

// Each canvas holds `ratio` device pixels per CSS pixel both ways.
void expect_canvases_at_ratio(const json& canvases, int ratio) {
  for (const auto& [name, size] : canvases.items()) {
    EXPECT_EQ(size[0].get<int>(), ratio * size[2].get<int>()) << name << " " << size.dump();
    EXPECT_EQ(size[1].get<int>(), ratio * size[3].get<int>()) << name << " " << size.dump();
  }
}

// The labels of one ruler lane, as numbers in the lane's unit.
std::vector<double> tick_values(const json& lane, const std::string& suffix = "") {
  std::vector<double> values;
  for (const auto& tick : lane["ticks"]) {
    std::string text = tick.get<std::string>();
    EXPECT_TRUE(text.ends_with(suffix)) << text;
    text = text.substr(0, text.size() - suffix.size());
    std::erase(text, ' ');
    values.push_back(std::stod(text));
  }
  return values;
}

// 1, 2 or 5 times a power of ten.
bool is_round(double value) {
  if (value <= 0) return false;
  const double scaled = value / std::pow(10.0, std::floor(std::log10(value) + 1e-9));
  return std::abs(scaled - 1) < 1e-9 || std::abs(scaled - 2) < 1e-9 || std::abs(scaled - 5) < 1e-9;
}

TEST_P(ProfilePageBrowser, ShowsTheProfileAndFollowsItsControls) {
  json r = open_page(browser_profile());
  ASSERT_TRUE(r.is_object() && r.contains("steps")) << r.dump();
  EXPECT_FALSE(r.contains("harnessError")) << r["harnessError"];

  // Loaded cleanly, without any request for anything.
  EXPECT_EQ(r["errors"], json::array());
  EXPECT_EQ(r["blocked"], json::array());
  EXPECT_EQ(r["resources"], json::array());
  EXPECT_EQ(r["images"], 0);
  EXPECT_TRUE(r["injected"].is_null());

  EXPECT_EQ(r["reading"], "source");
  EXPECT_EQ(r["title"], "ZUV Profile");
  EXPECT_EQ(r["heading"], "ZUV Profile");
  EXPECT_EQ(r["stats"], "3 tiles, 4 samples, 0 / 1 000 range, 1.50 GHz");
  EXPECT_EQ(r["sections"], json::parse(R"(["Flamegraph","Tilewise Timeline"])"));
  EXPECT_EQ(r["searchLabel"], "Search");
  EXPECT_EQ(r["searchPlaceholder"], "operation");
  EXPECT_EQ(r["kindLabel"], "Kind");
  EXPECT_EQ(r["kindOptions"], json::parse(R"(["all","compute","exchange"])"));
  EXPECT_EQ(r["buttons"],
            json::parse(
                R"j([["-","Zoom out (-)"],["+","Zoom in (+ or =)"],)j"
                R"j(["reset","Reset zoom and selection (0 or Esc); undo zoom (right click)"]])j"));
  EXPECT_GE(r["timelineWidth"].get<int>(), 1024);
  EXPECT_EQ(r["timelineHeight"], 3);
  EXPECT_GE(r["overviewSize"][0].get<int>(), 1024);
  EXPECT_EQ(r["overviewSize"][1], 96);
  EXPECT_GE(r["flameWidth"].get<int>(), 960);

  // Sharp at the device pixel ratio.
  EXPECT_EQ(r["devicePixelRatio"], GetParam());
  expect_canvases_at_ratio(r["canvases"], GetParam());

  // Loading: a notice and inert controls until the charts are drawn.
  EXPECT_EQ(r["loading"], json::parse(R"({"state":"loading","controlsInert":true,"display":"flex",
      "text":"Loading profile…"})"));
  EXPECT_EQ(r["ready"], json::parse(R"({"state":"ready","controlsInert":false,"chartsInert":false,
      "loadingDisplay":"none"})"));

  // What the colours mean.
  EXPECT_EQ(r["legend"],
            json::parse(R"j([["compute","rgb(176, 0, 32)"],["exchange","rgb(0, 107, 63)"],
      ["unselected (filtered out)","rgb(201, 206, 214)"],["idle (no sample)","rgb(255, 255, 255)"],
      ["cursor and view","rgb(0, 87, 255)"]])j"));

  // Units: cycles, and time at the 1.5 GHz clock.
  EXPECT_EQ(r["statsUnit"], "(cycles; the range lasts 667 ns)");

  // Rulers: round numbers of cycles and of nanoseconds, from 0, evenly spaced.
  for (const json* ruler : {&r["overviewRuler"], &r["steps"]["initial"]["timelineRuler"]}) {
    ASSERT_EQ(ruler->size(), 2u) << ruler->dump();
    EXPECT_EQ((*ruler)[0]["unit"], "cycles");
    EXPECT_EQ((*ruler)[1]["unit"], "time at 1.50 GHz");
    std::vector<double> cycles = tick_values((*ruler)[0]);
    std::vector<double> nanoseconds = tick_values((*ruler)[1], " ns");
    ASSERT_GE(cycles.size(), 3u);
    ASSERT_GE(nanoseconds.size(), 3u);
    EXPECT_EQ(cycles[0], 0);
    EXPECT_EQ(nanoseconds[0], 0);
    for (std::size_t i = 1; i < cycles.size(); ++i) EXPECT_EQ(cycles[i], i * cycles[1]);
    for (std::size_t i = 1; i < nanoseconds.size(); ++i) {
      EXPECT_EQ(nanoseconds[i], i * nanoseconds[1]);
    }
    EXPECT_TRUE(is_round(cycles[1])) << cycles[1];
    EXPECT_TRUE(is_round(nanoseconds[1])) << nanoseconds[1];
    // Cycle c sits c / 1000 of the way across.
    const json& positions = (*ruler)[0]["positions"];
    EXPECT_NEAR(positions[1].get<double>(), r["timelineWidth"].get<double>() * cycles[1] / 1000,
                1e-6);
  }

  const json& s = r["steps"];
  // Two pixels of the timeline at full range, in cycles.
  const double pixels = 2 * 1000.0 / r["timelineWidth"].get<double>();
  expect_view(s["initial"], 0, 1000);
  EXPECT_EQ(s["initial"]["cursor"], "");
  EXPECT_EQ(s["initial"]["caption"], "610 total shown");
  EXPECT_EQ(s["initial"]["details"], json::parse(R"({"Selected samples":"4","Selected total":"610",
      "Operations":"4","Longest range":"0 / 400",
      "Longest owner":"tile 2 </script><img src=x onerror=window.zuvInjected=1>"})"));
  EXPECT_EQ(s["initial"]["captionUnit"], "(cycles, 407 ns)");
  EXPECT_EQ(s["initial"]["units"], json::parse(R"({"Selected total":"cycles, 407 ns",
      "Longest range":"cycles, 0.0 / 266.7 ns"})"));

  // Search is trimmed and case-blind, and applied once typing pauses; kind
  // filters by the step's kind.
  EXPECT_EQ(s["searchTyped"]["pending"], "search");
  EXPECT_EQ(s["searchTyped"]["details"]["Selected samples"], "4");
  EXPECT_EQ(s["search"]["pending"], "");
  EXPECT_EQ(s["search"]["details"]["Selected samples"], "1");
  EXPECT_EQ(s["search"]["caption"], "100 total shown");
  EXPECT_EQ(s["searchNone"]["caption"], "No samples match");
  EXPECT_EQ(s["searchNone"]["details"]["Longest owner"], "none");
  EXPECT_EQ(s["kind"]["details"]["Selected samples"], "2");
  EXPECT_EQ(s["kind"]["caption"], "110 total shown");
  EXPECT_EQ(s["resetButton"]["kind"], "all");
  EXPECT_EQ(s["resetButton"]["details"]["Selected samples"], "4");

  // Buttons and keys zoom by 1.35 around the middle; the view stays inside the range.
  double w = 1000 / 1.35;
  expect_view(s["zoomIn"], 500 - w / 2, 500 + w / 2);
  expect_view(s["zoomOut"], 0, 1000);
  expect_view(s["keyZoomIn"], 500 - w / 2, 500 + w / 2);
  expect_view(s["keyReset"], 0, 1000);
  // The wheel zooms by 1.2 around the pointer, a quarter into the view.
  double wheel = 1000 / 1.2;
  expect_view(s["wheel"], 250 - wheel / 4, 250 + 3 * wheel / 4, pixels);
  expect_view(s["undoWheel"], 0, 1000);
  // Dragging zooms to the dragged range, and its click sets no cursor.
  expect_view(s["drag"], 100, 300, pixels);
  EXPECT_EQ(s["drag"]["cursor"], "");
  // The timeline's ruler follows the view.
  const std::vector<double> zoomed = tick_values(s["drag"]["timelineRuler"][0]);
  ASSERT_GE(zoomed.size(), 3u);
  EXPECT_GE(zoomed.front(), 100);
  EXPECT_LE(zoomed.back(), 300);
  // A click sets the cursor; zooming then centres on it.
  const double cursor = std::stod(s["cursor"]["cursor"].get<std::string>());
  EXPECT_NEAR(cursor, 200, pixels);
  EXPECT_EQ(s["cursor"]["details"]["Offset"], s["cursor"]["cursor"]);
  EXPECT_EQ(s["cursor"]["details"]["Active tiles"], "1");
  EXPECT_EQ(s["cursor"]["details"]["Active kinds"], "compute 1, exchange 0");
  EXPECT_EQ(s["cursor"]["details"]["Top kernels"], "none");
  EXPECT_EQ(s["cursor"]["details"]["Top metadata"], "<b>: &amp; (1)");
  const std::string offset_unit = s["cursor"]["units"]["Offset"].get<std::string>();
  EXPECT_TRUE(offset_unit.starts_with("cycles, 13") && offset_unit.ends_with(" ns")) << offset_unit;
  const json& drag = s["drag"]["view"];
  const double narrow = (drag[1].get<double>() - drag[0].get<double>()) / 1.35;
  const double ratio =
      (cursor - drag[0].get<double>()) / (drag[1].get<double>() - drag[0].get<double>());
  expect_view(s["cursorZoom"], cursor - ratio * narrow, cursor + (1 - ratio) * narrow, 1e-6);
  expect_view(s["undoZooms"], 0, 1000);
  // A click next to the cursor clears it.
  EXPECT_EQ(s["cursorCleared"]["cursor"], "");
  EXPECT_FALSE(s["cursorCleared"]["details"].contains("Offset"));
  // Escape clears everything.
  expect_view(s["escape"], 0, 1000);
  // Clicking the compute node focuses it; right-clicking returns.
  EXPECT_EQ(s["focus"]["focus"], "compute");
  EXPECT_EQ(s["focus"]["details"]["Selected samples"], "2");
  EXPECT_EQ(s["focus"]["caption"], "500 total shown");
  EXPECT_EQ(s["unfocus"]["focus"], "");
  EXPECT_EQ(s["unfocus"]["details"]["Selected samples"], "4");

  // Hostile texts stay text, in the tooltips and the details.
  EXPECT_EQ(r["flameTooltip"]["hidden"], false);
  EXPECT_EQ(r["flameTooltip"]["text"],
            std::string(kHostile) + "\ntotal 400 cycles (267 ns)\n65.57% of shown\nkind compute");
  EXPECT_EQ(r["timelineTooltip"]["text"],
            std::string("tile 2\n") + kHostile +
                "\ncompute phase 0 epoch 0\nrange 0 / 400\n"
                "duration 400 cycles (267 ns)\ntime 0.0 / 266.7 ns\n<b>: &amp;");
  EXPECT_EQ(s["hostileCursor"]["details"]["Top active ops"], std::string(kHostile) + " (1)");
}

// At 1.33 GHz a cycle lasts 0.75 ns: the tooltip's time line tells the start
// and the end of a one-cycle range apart, 150 µs into the run.
TEST_P(ProfilePageBrowser, TooltipTimesTellNeighbouringCyclesApart) {
  using K = ProfileStepKind;
  package::ProfileReport report;
  report.clock_hz = 1330000000;
  package::TileProfile& tile = report.tiles.emplace_back();
  tile.samples.push_back(sample("op", K::Compute, 0, 1));
  // One-cycle samples all around a tenth of the range, where the harness points.
  for (std::uint32_t cycle = 180000; cycle < 220000; cycle += 2) {
    tile.samples.push_back(sample("op", K::Compute, cycle, cycle + 1));
  }
  tile.samples.push_back(sample("op", K::Compute, 1999999, 2000000));

  json r = open_page(report);
  ASSERT_TRUE(r.is_object() && r.contains("timelineTooltip")) << r.dump();
  EXPECT_EQ(r["errors"], json::array());
  const std::string tooltip = r["timelineTooltip"]["text"].get<std::string>();
  std::smatch range, time;
  ASSERT_TRUE(std::regex_search(tooltip, range, std::regex("\\nrange ([0-9 ]+) / ([0-9 ]+)\\n")))
      << tooltip;
  ASSERT_TRUE(std::regex_search(
      tooltip, time, std::regex("\\ntime ([0-9]+\\.[0-9]{4}) / ([0-9]+\\.[0-9]{4}) \u00b5s$")))
      << tooltip;
  const auto cycles = [](std::string text) {
    std::erase(text, ' ');
    return std::stod(text);
  };
  const double from = cycles(range[1]), to = cycles(range[2]);
  EXPECT_EQ(to - from, 1) << tooltip;
  EXPECT_NE(time[1].str(), time[2].str()) << tooltip;
  // Microseconds at 1,330 cycles each, to the fourth decimal.
  EXPECT_NEAR(std::stod(time[1].str()), from / 1330, 0.5e-4 + 1e-9) << tooltip;
  EXPECT_NEAR(std::stod(time[2].str()), to / 1330, 0.5e-4 + 1e-9) << tooltip;
}

TEST_P(ProfilePageBrowser, EmptyProfileShowsAnEmptyPage) {
  json r = open_page(package::ProfileReport{});
  ASSERT_TRUE(r.is_object() && r.contains("steps")) << r.dump();
  EXPECT_FALSE(r.contains("harnessError")) << r["harnessError"];
  EXPECT_EQ(r["errors"], json::array());
  EXPECT_EQ(r["stats"], "0 tiles, 0 samples, 0 / 1 range, clock unknown");
  // Without a clock only cycles.
  EXPECT_EQ(r["statsUnit"], "(cycles)");
  ASSERT_EQ(r["overviewRuler"].size(), 1u);
  EXPECT_EQ(r["overviewRuler"][0]["unit"], "cycles");
  EXPECT_EQ(r["overviewRuler"][0]["ticks"][0], "0");
  expect_canvases_at_ratio(r["canvases"], GetParam());
  EXPECT_EQ(r["steps"]["initial"]["caption"], "No samples match");
  expect_view(r["steps"]["initial"], 0, 1);
  expect_view(r["steps"]["zoomIn"], 0, 1);
}

// The page reads the document the renderer writes from its text; a document
// written otherwise (here with blanks) is read as the script's value instead.
class ProfilePageReading : public ProfilePageBrowser {};

TEST_P(ProfilePageReading, ReadsADocumentWrittenOtherwise) {
  std::string page = render_profile_html(browser_profile());
  const std::size_t data = page.find("const PROFILE = {");
  std::size_t data_end = page.find(";\n", data);
  ASSERT_NE(data_end, std::string::npos);
  for (std::size_t at = data; (at = page.find("\"samples\":[", at)) < data_end;
       at += 13, ++data_end) {
    page.insert(at + 10, " ");
  }
  json r = open_page(page);
  ASSERT_TRUE(r.is_object() && r.contains("steps")) << r.dump();
  EXPECT_EQ(r["errors"], json::array());
  EXPECT_EQ(r["reading"], "script");
  EXPECT_EQ(r["stats"], "3 tiles, 4 samples, 0 / 1 000 range, 1.50 GHz");
  EXPECT_EQ(r["steps"]["initial"]["caption"], "610 total shown");
  EXPECT_EQ(r["steps"]["initial"]["details"]["Longest range"], "0 / 400");
  EXPECT_EQ(r["steps"]["search"]["details"]["Selected samples"], "1");
}

INSTANTIATE_TEST_SUITE_P(DevicePixelRatio, ProfilePageBrowser, ::testing::Values(1, 2),
                         [](const auto& info) { return "Ratio" + std::to_string(info.param); });
INSTANTIATE_TEST_SUITE_P(DevicePixelRatio, ProfilePageReading, ::testing::Values(1),
                         [](const auto& info) { return "Ratio" + std::to_string(info.param); });

}  // namespace
}  // namespace zuv::cli
