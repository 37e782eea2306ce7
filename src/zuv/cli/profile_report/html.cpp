/*
 * Writes the report page to a sink in pieces: the template up to the placeholder, the profile JSON
 * with script escaping, then the rest of the template. The string-returning forms wrap these same
 * writers in a sink that appends to a string the caller holds.
 */
#include "zuv/cli/profile_report/html.hpp"

namespace zuv::cli {
namespace {

// Appends each piece to a string owned by the caller, which must outlive the sink.
class StringSink : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(std::string_view text) override { out_.append(text); }

 private:
  std::string& out_;
};

}  // namespace

void write_profile_html(const package::ProfileReport& report, TextSink& out) {
  // The document goes where the template's one placeholder stands; the
  // inserted text is never searched again.
  const std::string_view page = profile_html::page_template();
  const std::size_t at = page.find(profile_html::kPlaceholder);
  // Without a placeholder, the template is written unchanged and no JSON is produced.
  if (at == std::string_view::npos) {
    out.write(page);
    return;
  }
  out.write(page.substr(0, at));
  profile_html::write_profile_json(report, out, true);
  out.write(page.substr(at + profile_html::kPlaceholder.size()));
}

std::string render_profile_html(const package::ProfileReport& report) {
  std::string page;
  StringSink sink(page);
  write_profile_html(report, sink);
  return page;
}

namespace profile_html {

std::string profile_json(const package::ProfileReport& report) {
  std::string json;
  StringSink sink(json);
  // Here the JSON is not escaped for a script element.
  write_profile_json(report, sink, false);
  return json;
}

}  // namespace profile_html
}  // namespace zuv::cli
