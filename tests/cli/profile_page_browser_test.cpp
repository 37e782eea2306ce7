// Opens a rendered profile report in headless Chromium, drives its controls
// through a harness script and checks what the page shows. Skipped when no
// Chromium is installed.
#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zuv/cli/profile_html.hpp"

namespace zuv::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using package::ProfileStepKind;

// If the page ever treated this operation text as markup, the image's error handler would set
// window.zuvInjected. The test expects that property to stay unset.
constexpr const char* hostile = "</script><img src=x onerror=window.zuvInjected=1>";

// Collects script errors and blocked requests from the first moment on.
constexpr const char* early_hook = R"(<script>
window.zuvHarnessErrors = [];
window.zuvHarnessBlocked = [];
window.addEventListener("error", (e) => zuvHarnessErrors.push(String(e.message || e.type)), true);
document.addEventListener("securitypolicyviolation",
  (e) => zuvHarnessBlocked.push(e.blockedURI + " " + e.violatedDirective));
</script>)";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which
// open_page flags.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the command through the shell and collects its standard output. A failed popen gives an
// empty string, and the exit status is dropped, so open_page judges the run only by the DOM it
// gets back.
std::string run_and_capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  // Reads in 64 KiB pieces until fread returns 0 at end of stream or on error.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Decodes the Base64 results the harness leaves in the DOM with OpenSSL's block decoder. Malformed
// input gives an empty string, which then fails to parse as JSON.
std::string base64_decode(const std::string& text) {
  std::string bytes(text.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return {};
  // The decoder counts padding as zero bytes.
  std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

package::CycleSample sample(std::string operation, ProfileStepKind kind, std::uint32_t start,
                            std::uint32_t end, std::string kernel = {},
                            std::vector<package::ProfileMetadata> metadata = {}) {
  package::ProfileStep step;
  // Only operation, kind, kernel and metadata are set; the other step fields keep their defaults.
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
  // This shows in the stats line as "1.50 GHz".
  report.clock_hz = 1500000000;
  // The expectations below match offsets taken from each tile's first start. Tile 7 covers 0–100
  // and 900–1000, tile 2 covers 0–400 and tile 3 covers 0–10, which gives the 1000-cycle range.
  report.tiles.push_back({7, {sample("mm", K::Compute, 5000, 5100, "gemm", {{"m", "1"}}),
                              sample("send", K::Exchange, 5900, 6000)}});
  // Tile 2 carries the markup string both as its operation and in a metadata pair. The page must
  // show all of it as literal text.
  report.tiles.push_back({2, {sample(hostile, K::Compute, 0, 400, "", {{"<b>", "&amp;"}})}});
  report.tiles.push_back({3, {sample("Add", K::Exchange, 50, 60)}});
  return report;
}

// Each test gets its own mkdtemp directory for the page, the browser profile and its log. The
// fixture is skipped when there is no chromium command on the path.
class ProfilePageBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "chromium is not installed";
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the new directory.
    char pattern[] = "/tmp/zuv-profile-page-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // dir_ stays empty when SetUp skipped before mkdtemp, and then nothing is removed.
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Renders the report with the harness, runs it and returns the harness results.
  json open_page(const package::ProfileReport& report) {
    // The harness comes from ZUV_SOURCE_DIR, or from the working directory when that variable is
    // unset.
    const char* source = std::getenv("ZUV_SOURCE_DIR");
    fs::path harness_path = fs::path(source ? source : ".") / "tests/cli/profile_page_harness.js";
    std::string harness = read_file(harness_path);
    EXPECT_FALSE(harness.empty()) << harness_path;

    std::string page = render_profile_html(report);
    std::size_t head = page.find("<head>");
    std::size_t body_end = page.rfind("</body>");
    EXPECT_NE(head, std::string::npos);
    EXPECT_NE(body_end, std::string::npos);
    // body_end is used first because it lies after head. Inserting at head first would shift it.
    // The harness goes before the last </body> so it runs after the page's scripts.
    page.insert(body_end, "<script>\n" + harness + "\n</script>\n");
    // head + 6 is just past "<head>", so the hook records errors from every later script.
    page.insert(head + 6, early_hook);
    fs::path page_path = dir_ / "report.html";
    std::ofstream(page_path, std::ios::binary) << page;

    // Every host name maps to not-found and background services are off, so the page can fetch
    // nothing. The virtual time budget lets timers run for 5 s before --dump-dom prints the DOM.
    // timeout ends a hung browser after two minutes, and stderr goes to chromium.log for failure
    // reports.
    std::string command =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
        " --disable-background-networking --disable-component-update --disable-sync"
        " --disable-extensions --host-resolver-rules='MAP * ~NOTFOUND'"
        " --user-data-dir='" + (dir_ / "browser").string() + "'"
        " --window-size=1280,900 --virtual-time-budget=5000 --dump-dom"
        " 'file://" + page_path.string() + "' 2>'" + (dir_ / "chromium.log").string() + "'";
    std::string dom = run_and_capture(command);
    const std::string open_tag = "<pre id=\"zuv-test-results\">";
    // When the tag is missing, find from npos also returns npos, so one check covers both cases.
    std::size_t at = dom.rfind(open_tag);
    std::size_t end = dom.find("</pre>", at);
    if (at == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << "no harness results; browser log:\n" << read_file(dir_ / "chromium.log")
                    << "\nDOM:\n" << dom.substr(0, 4000);
      return json::object();
    }
    at += open_tag.size();
    std::string text = base64_decode(dom.substr(at, end - at));
    // Parsing without exceptions turns unreadable text into a discarded value, which is reported
    // rather than thrown.
    json results = json::parse(text, nullptr, false);
    if (results.is_discarded()) ADD_FAILURE() << "unreadable harness results: " << dom.substr(at, end - at);
    return results;
  }

  fs::path dir_;
};

// Views set by pointer events are exact up to the pixel the event lands on.
void expect_view(const json& step, double start, double end, double tolerance = 1e-6) {
  // A failed ASSERT here returns only from expect_view, so the calling test goes on with its other
  // checks.
  ASSERT_TRUE(step.contains("view")) << step.dump();
  EXPECT_NEAR(step["view"][0].get<double>(), start, tolerance) << step.dump();
  EXPECT_NEAR(step["view"][1].get<double>(), end, tolerance) << step.dump();
}

TEST_F(ProfilePageBrowser, ShowsTheProfileAndFollowsItsControls) {
  json r = open_page(browser_profile());
  ASSERT_TRUE(r.is_object() && r.contains("steps")) << r.dump();

  // Loaded cleanly, without any request for anything.
  EXPECT_EQ(r["errors"], json::array());
  EXPECT_EQ(r["blocked"], json::array());
  EXPECT_EQ(r["resources"], json::array());
  EXPECT_EQ(r["images"], 0);
  EXPECT_TRUE(r["injected"].is_null());

  EXPECT_EQ(r["title"], "ZUV Profile");
  EXPECT_EQ(r["heading"], "ZUV Profile");
  EXPECT_EQ(r["stats"], "3 tiles, 4 samples, 0 / 1 000 range, 1.50 GHz");
  EXPECT_EQ(r["sections"], json::parse(R"(["Flamegraph","Tilewise Timeline"])"));
  EXPECT_EQ(r["searchLabel"], "Search");
  EXPECT_EQ(r["searchPlaceholder"], "operation");
  EXPECT_EQ(r["kindLabel"], "Kind");
  EXPECT_EQ(r["kindOptions"], json::parse(R"(["all","compute","exchange"])"));
  EXPECT_EQ(r["buttons"], json::parse(R"j([["-","Zoom out (-)"],["+","Zoom in (+ or =)"],)j"
                                      R"j(["reset","Reset zoom and selection (0 or Esc); undo zoom (right click)"]])j"));
  EXPECT_GE(r["timelineWidth"].get<int>(), 1024);
  EXPECT_EQ(r["timelineHeight"], 3);
  EXPECT_GE(r["overviewSize"][0].get<int>(), 1024);
  EXPECT_EQ(r["overviewSize"][1], 96);
  EXPECT_GE(r["flameWidth"].get<int>(), 960);

  const json& s = r["steps"];
  // Two pixels of the timeline at full range, in cycles.
  const double pixels = 2 * 1000.0 / r["timelineWidth"].get<double>();
  expect_view(s["initial"], 0, 1000);
  EXPECT_EQ(s["initial"]["cursor"], "");
  // 610 is the sum of the four sample lengths: 100 + 100 + 400 + 10.
  EXPECT_EQ(s["initial"]["caption"], "610 total shown");
  EXPECT_EQ(s["initial"]["details"], json::parse(R"({"Selected samples":"4","Selected total":"610",
      "Operations":"4","Longest range":"0 / 400",
      "Longest owner":"tile 2 </script><img src=x onerror=window.zuvInjected=1>"})"));

  // Search is trimmed and case-blind; kind filters by the step's kind.
  EXPECT_EQ(s["search"]["details"]["Selected samples"], "1");
  EXPECT_EQ(s["search"]["caption"], "100 total shown");
  EXPECT_EQ(s["searchNone"]["caption"], "No samples match");
  EXPECT_EQ(s["searchNone"]["details"]["Longest owner"], "none");
  // Exchange keeps send (100) and Add (10), which is 110. The search keeps only mm, which is 100.
  EXPECT_EQ(s["kind"]["details"]["Selected samples"], "2");
  EXPECT_EQ(s["kind"]["caption"], "110 total shown");
  EXPECT_EQ(s["resetButton"]["kind"], "all");
  EXPECT_EQ(s["resetButton"]["details"]["Selected samples"], "4");

  // Buttons and keys zoom by 1.35 around the middle; the view stays inside the range.
  double w = 1000 / 1.35;
  // The width 1000 / 1.35 ≈ 740.7 around 500 gives about 129.6 to 870.4.
  expect_view(s["zoomIn"], 500 - w / 2, 500 + w / 2);
  expect_view(s["zoomOut"], 0, 1000);
  expect_view(s["keyZoomIn"], 500 - w / 2, 500 + w / 2);
  expect_view(s["keyReset"], 0, 1000);
  // The wheel zooms by 1.2 around the pointer, a quarter into the view.
  double wheel = 1000 / 1.2;
  // The width 1000 / 1.2 ≈ 833.3 keeps cycle 250 a quarter in, giving about 41.7 to 875.
  expect_view(s["wheel"], 250 - wheel / 4, 250 + 3 * wheel / 4, pixels);
  expect_view(s["undoWheel"], 0, 1000);
  // Dragging zooms to the dragged range, and its click sets no cursor.
  expect_view(s["drag"], 100, 300, pixels);
  EXPECT_EQ(s["drag"]["cursor"], "");
  // A click sets the cursor; zooming then centres on it.
  const double cursor = std::stod(s["cursor"]["cursor"].get<std::string>());
  EXPECT_NEAR(cursor, 200, pixels);
  EXPECT_EQ(s["cursor"]["details"]["Offset"], s["cursor"]["cursor"]);
  // Cycle 200 falls only inside tile 2's 0–400 compute sample, which has no kernel and one
  // metadata pair.
  EXPECT_EQ(s["cursor"]["details"]["Active tiles"], "1");
  EXPECT_EQ(s["cursor"]["details"]["Active kinds"], "compute 1, exchange 0");
  EXPECT_EQ(s["cursor"]["details"]["Top kernels"], "none");
  EXPECT_EQ(s["cursor"]["details"]["Top metadata"], "<b>: &amp; (1)");
  const json& drag = s["drag"]["view"];
  // The cursor keeps its place within the view. After the drag to 100–300, a cursor at 200 has
  // ratio 0.5, and the width 200 / 1.35 ≈ 148.1 gives about 125.9 to 274.1.
  const double narrow = (drag[1].get<double>() - drag[0].get<double>()) / 1.35;
  const double ratio = (cursor - drag[0].get<double>()) / (drag[1].get<double>() - drag[0].get<double>());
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
  // Focusing compute keeps mm (100) and the tile 2 step (400), which is 500.
  EXPECT_EQ(s["focus"]["caption"], "500 total shown");
  EXPECT_EQ(s["unfocus"]["focus"], "");
  EXPECT_EQ(s["unfocus"]["details"]["Selected samples"], "4");

  // Hostile texts stay text, in the tooltips and the details.
  EXPECT_EQ(r["flameTooltip"]["hidden"], false);
  // 65.57% is 400 of the 610 cycles shown.
  EXPECT_EQ(r["flameTooltip"]["text"], std::string(hostile) + "\ntotal 400\n65.57% of shown\nkind compute");
  EXPECT_EQ(r["timelineTooltip"]["text"],
            std::string("tile 2\n") + hostile + "\ncompute phase 0 epoch 0\nrange 0 / 400\n<b>: &amp;");
  EXPECT_EQ(s["hostileCursor"]["details"]["Top active ops"], std::string(hostile) + " (1)");
}

TEST_F(ProfilePageBrowser, EmptyProfileShowsAnEmptyPage) {
  // With no samples the range falls back to 0 to 1, zooming in cannot change it, and an unset
  // clock shows as "clock unknown".
  json r = open_page(package::ProfileReport{});
  ASSERT_TRUE(r.is_object() && r.contains("steps")) << r.dump();
  EXPECT_EQ(r["errors"], json::array());
  EXPECT_EQ(r["stats"], "0 tiles, 0 samples, 0 / 1 range, clock unknown");
  EXPECT_EQ(r["steps"]["initial"]["caption"], "No samples match");
  expect_view(r["steps"]["initial"], 0, 1);
  expect_view(r["steps"]["zoomIn"], 0, 1);
}

}  // namespace
}  // namespace zuv::cli
