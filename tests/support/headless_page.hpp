#pragma once
// Opens an HTML page in headless Chromium together with a harness script and
// returns the harness's results as JSON text. The harness defines
// `async function drive(results)`, which fills the object `results` once the
// page has loaded; a failure of its own is left as `results.harnessError`.
// Used by the browser test of the profile report and by its browser benchmark.
#include <filesystem>
#include <optional>
#include <string>

namespace zuv::testing {

struct HeadlessPageOptions {
  int width = 1280;                 // window size in CSS pixels
  int height = 900;
  int device_scale_factor = 1;
  int virtual_time_budget_ms = 10000;  // timers run ahead; script time is real
  int timeout_seconds = 120;
};

struct HeadlessPageRun {
  std::optional<std::string> results;  // the harness's decoded text, when it wrote one
  std::string dom;                     // the page as the browser left it
  std::string browser_log;             // the browser's standard error
};

// Whether a chromium executable is on the PATH.
bool chromium_available();

// Inserts `early_script` (script elements) right after <head> and `harness`
// (JavaScript defining drive) before </body>, writes the page into `dir` and
// loads it from there without network access; the browser's profile also
// lives in `dir`.
HeadlessPageRun open_headless_page(const std::filesystem::path& dir, std::string page,
                                   const std::string& early_script, const std::string& harness,
                                   const HeadlessPageOptions& options = {});

}  // namespace zuv::testing
