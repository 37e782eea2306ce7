#include "zuv/cli/error_report.hpp"

#include <fmt/format.h>

#include "zuv/common/error.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {
namespace {

// Writes a possibly multi-line message, continuing each further line after
// `indent` blanks.
void append_indented(std::string& out, const std::string& message, std::string_view indent) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = message.find('\n', start);
    out.append(message, start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    out += '\n';
    out += indent;
    start = end + 1;
  }
}

}  // namespace

// Messages may carry paths as given; the report is text, so any byte
// sequence that is not UTF-8 is shown as U+FFFD.
std::string format_error_report(const std::string& message,
                                const std::vector<std::string>& causes) {
  std::string out = "Error: " + to_utf8_lossy(message) + "\n";
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    out += "    ";
    append_indented(out, to_utf8_lossy(causes.front()), "    ");
    out += '\n';
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += fmt::format("{:>5}: ", i);
    append_indented(out, to_utf8_lossy(causes[i]), "       ");
    out += '\n';
  }
  return out;
}

std::string format_error_report(std::exception_ptr error) {
  auto chain = error_chain(std::move(error));
  if (chain.empty()) return format_error_report("unknown error", {});
  const std::string message = chain.front();
  chain.erase(chain.begin());
  return format_error_report(message, chain);
}

}  // namespace zuv::cli
