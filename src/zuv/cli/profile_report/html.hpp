#pragma once
// The self-contained HTML report of a profile: the profile as a compact JSON
// document, with every repeated text, metadata list and step stored once, put
// into the page template whose script draws it.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zuv/package/profile_report.hpp"

namespace zuv::cli {

// Where a page goes, piece by piece, in order.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
};

// The whole page as UTF-8 text.
std::string render_profile_html(const package::ProfileReport& report);

// The same page written straight to `out`, without holding it whole.
void write_profile_html(const package::ProfileReport& report, TextSink& out);

namespace profile_html {

// Hashes std::string and std::string_view alike, so lookups need no copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Distinct texts in order of first appearance.
struct StringTable {
  std::vector<std::string> texts;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> lookup;
};

// The index of `text`, appending it on first sight.
std::uint32_t intern_string(StringTable& table, std::string_view text);

// What makes two samples share a step; the step's local index is not part of it.
struct StepKey {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t operation = 0;  // string index
  std::uint32_t kernel = 0;     // string index
  std::uint32_t metadata = 0;   // metadata-set index
  std::uint8_t kind = 0;        // 0 exchange, 1 compute
  bool operator==(const StepKey&) const = default;
};

// The JSON document of the report, compact, keys in ascending byte order.
std::string profile_json(const package::ProfileReport& report);

// The document written to `out`. With `for_script`, "<", ">" and "&" become
// their \u escapes: they only occur inside JSON strings, so the value is
// unchanged and no text can end the script element that holds it.
void write_profile_json(const package::ProfileReport& report, TextSink& out, bool for_script);

inline constexpr std::string_view kPlaceholder = "__PROFILE_JSON__";

// The page template, holding the placeholder once.
std::string_view page_template();

}  // namespace profile_html
}  // namespace zuv::cli
