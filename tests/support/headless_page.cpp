/*
 * Splices a harness and a fixed runner script into an HTML page, writes the page to `dir`, loads
 * it with headless Chromium, and pulls the harness's results out of the DOM the browser prints.
 * The runner stores the results as base64 of their UTF-8 JSON inside a pre element, and
 * base64_decode turns that text back into the JSON string. The final DOM and the browser's
 * standard error are returned whether or not results were found.
 */
#include "support/headless_page.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>

#include "support/run_binary.hpp"
#include "support/scratch_dir.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

// Calls the harness's drive(results) once the page has loaded, and leaves the
// results, or the harness's failure, where open_headless_page reads them.
constexpr const char* kRunner = R"(
window.addEventListener("load", async () => {
  const results = {};
  try {
    await drive(results);
  } catch (error) {
    results.harnessError = String((error && error.stack) || error);
  }
  const out = document.createElement("pre");
  out.id = "zuv-test-results";
  out.textContent = btoa(unescape(encodeURIComponent(JSON.stringify(results))));
  document.body.appendChild(out);
});
)";

std::optional<std::string> base64_decode(const std::string& text) {
  std::string bytes(text.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // The decoder counts padding as zero bytes.
  std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
  // With "QQ==" the decoder reports 3 bytes and the padding count is 2, so the single byte of "A"
  // remains.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

}  // namespace

bool chromium_available() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

HeadlessPageRun open_headless_page(const fs::path& dir, std::string page,
                                   const std::string& early_script, const std::string& harness,
                                   const HeadlessPageOptions& options) {
  HeadlessPageRun run;
  std::size_t head = page.find("<head>");
  std::size_t body_end = page.rfind("</body>");
  // Without either tag nothing is written or run, and the empty run comes back.
  if (head == std::string::npos || body_end == std::string::npos) return run;
  // The end of the body is filled first so that the earlier <head> position stays valid. The head
  // + 6 below steps past the six characters of "<head>".
  page.insert(body_end, "<script>\n" + harness + kRunner + "</script>\n");
  page.insert(head + 6, early_script);
  const fs::path page_path = dir / "page.html";
  const fs::path log_path = dir / "chromium.log";
  // The temporary stream is flushed and closed at the end of this statement, before the browser
  // reads the file.
  std::ofstream(page_path, std::ios::binary) << page;

  // timeout ends the browser once the limit passes. The resolver rule makes every host name fail.
  // Standard output carries the dumped DOM, and standard error goes to the log file.
  const std::string command =
      "timeout " + std::to_string(options.timeout_seconds) +
      " chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --disable-extensions --host-resolver-rules='MAP * ~NOTFOUND'"
      " --user-data-dir='" +
      (dir / "browser").string() +
      "'"
      " --window-size=" +
      std::to_string(options.width) + "," + std::to_string(options.height) +
      " --force-device-scale-factor=" + std::to_string(options.device_scale_factor) +
      " --virtual-time-budget=" + std::to_string(options.virtual_time_budget_ms) +
      " --dump-dom 'file://" + page_path.string() + "' 2>'" + log_path.string() + "'";
  run.dom = run_shell(command);
  run.browser_log = read_text(log_path);

  const std::string open_tag = "<pre id=\"zuv-test-results\">";
  // The runner appends the element as the body's last child, so the last match is taken.
  std::size_t at = run.dom.rfind(open_tag);
  if (at == std::string::npos) return run;
  at += open_tag.size();
  // Base64 text holds no "<", so the first closing tag after the opening one ends the text.
  std::size_t end = run.dom.find("</pre>", at);
  if (end == std::string::npos) return run;
  run.results = base64_decode(run.dom.substr(at, end - at));
  return run;
}

}  // namespace zuv::testing
