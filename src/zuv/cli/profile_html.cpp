/*
 * Builds the report page as one string: the profile's JSON is made safe for a script element, then
 * put in place of the first placeholder in the page template.
 */
#include "zuv/cli/profile_html.hpp"

namespace zuv::cli {
namespace profile_html {

std::string escape_for_script(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string substitute(std::string_view page, std::string_view json) {
  std::size_t at = page.find(placeholder);
  // Without a placeholder, the page is returned unchanged and holds no JSON.
  if (at == std::string_view::npos) return std::string(page);
  std::string out;
  out.reserve(page.size() - placeholder.size() + json.size());
  out.append(page.substr(0, at));
  out.append(json);
  out.append(page.substr(at + placeholder.size()));
  return out;
}

}  // namespace profile_html

std::string render_profile_html(const package::ProfileReport& report) {
  return profile_html::substitute(profile_html::page_template(),
                                  profile_html::escape_for_script(profile_html::profile_json(report)));
}

}  // namespace zuv::cli
