/*
 * Tests the two stages behind the profile page. profile_json turns a ProfileReport into a compact
 * JSON document, and render_profile_html puts that document into the page template in place of its
 * single placeholder. In the document each distinct text is interned once into strings, and equal
 * steps are stored once and referred to by index. Metadata lists become [start, pair count]
 * entries over a flat Base64 array of little-endian 32-bit string indices, and each sample is a
 * step index, an offset from its tile's first start, and a duration.
 */
#include "zuv/cli/profile_report/html.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

namespace zuv::cli {
namespace {

using package::CycleSample;
using package::ProfileReport;
using package::ProfileStep;
using package::ProfileStepKind;
using package::TileProfile;

ProfileStep step(std::string operation, ProfileStepKind kind = ProfileStepKind::Compute,
                 std::vector<package::ProfileMetadata> metadata = {}) {
  ProfileStep s;
  s.operation = std::move(operation);
  s.kind = kind;
  s.metadata = std::move(metadata);
  return s;
}

CycleSample sample(ProfileStep s, std::uint32_t start, std::uint32_t end) {
  return CycleSample{std::move(s), start, end};
}

// The JSON document inside a rendered page.
std::string embedded_json(const std::string& page) {
  std::string_view page_template = profile_html::page_template();
  std::size_t at = page_template.find(profile_html::kPlaceholder);
  // Everything in the page except the JSON equals the template minus its placeholder. So the
  // JSON's length is the page size less that remainder, and it starts where the placeholder
  // starts.
  std::size_t length = page.size() - (page_template.size() - profile_html::kPlaceholder.size());
  return page.substr(at, length);
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // Each search resumes one past the last match, so overlapping occurrences count too.
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// intern_string returns the index of a text's first entry and appends only new texts. The empty
// string and a text with an embedded NUL are separate entries, and "a" is not taken for "a\0b".
TEST(ProfileJson, InternsEachTextOnce) {
  profile_html::StringTable table;
  EXPECT_EQ(profile_html::intern_string(table, "mm"), 0u);
  EXPECT_EQ(profile_html::intern_string(table, ""), 1u);
  EXPECT_EQ(profile_html::intern_string(table, "mm"), 0u);
  EXPECT_EQ(profile_html::intern_string(table, std::string("a\0b", 3)), 2u);
  EXPECT_EQ(profile_html::intern_string(table, "a"), 3u);
  EXPECT_EQ(table.texts, (std::vector<std::string>{"mm", "", std::string("a\0b", 3), "a"}));
}

TEST(ProfileJson, WritesTheDocumentOfOneTileExactly) {
  ProfileStep mm = step("mm", ProfileStepKind::Compute, {{"m", "1"}});
  mm.kernel = "k";
  // Starts 100 and 160 become offsets 0 and 60 from the tile's first start, with durations 50 and
  // 40, and both samples use step 0. Within a step, entries 2 and 3 are the string indices of "mm"
  // and "k".
  ProfileReport report{1000000000, {TileProfile{5, {sample(mm, 100, 150), sample(mm, 160, 200)}}}};
  EXPECT_EQ(profile_html::profile_json(report),
            R"({"clockHz":1000000000,"metadata":"AAAAAAEAAAA=","metadataSets":[[0,1]],)"
            R"("sampleCount":2,"steps":[[0,0,2,3,0,1]],"strings":["m","1","mm","k"],)"
            R"("tileCount":1,"tiles":[{"physicalTile":5,"samples":[[0,0,50],[0,60,40]]}]})");
}

TEST(ProfileJson, EmptyProfileHasEmptyTables) {
  EXPECT_EQ(profile_html::profile_json(ProfileReport{}),
            R"({"clockHz":0,"metadata":"","metadataSets":[],"sampleCount":0,"steps":[],)"
            R"("strings":[],"tileCount":0,"tiles":[]})");
  // A tile without samples still appears, with an empty list, and counts in tileCount.
  ProfileReport no_samples{7, {TileProfile{3, {}}}};
  auto json = nlohmann::json::parse(profile_html::profile_json(no_samples));
  EXPECT_EQ(json["tiles"], nlohmann::json::parse(R"([{"physicalTile":3,"samples":[]}])"));
  EXPECT_EQ(json["tileCount"], 1);
}

TEST(ProfileJson, SharesStepsThatDifferOnlyInTileOrLocalIndex) {
  ProfileStep a = step("add");
  ProfileStep a_other_index = a;
  a_other_index.local_index = 9;
  ProfileStep a_exchange = step("add", ProfileStepKind::Exchange);
  ProfileReport report{0,
                       {TileProfile{1, {sample(a, 0, 1), sample(a_other_index, 1, 2)}},
                        TileProfile{2, {sample(a, 0, 1), sample(a_exchange, 1, 2)}}}};
  auto json = nlohmann::json::parse(profile_html::profile_json(report));
  // local_index takes no part in a step's identity, so both compute adds on both tiles share step
  // 0. The exchange add gets step 1, which differs only in its last entry.
  EXPECT_EQ(json["steps"], nlohmann::json::parse("[[0,0,0,1,0,1],[0,0,0,1,0,0]]"));
  EXPECT_EQ(json["tiles"][0]["samples"], nlohmann::json::parse("[[0,0,1],[0,1,1]]"));
  EXPECT_EQ(json["tiles"][1]["samples"], nlohmann::json::parse("[[0,0,1],[1,1,1]]"));
  // The first text is the operation when the first step has no metadata.
  EXPECT_EQ(json["strings"], nlohmann::json::parse(R"(["add",""])"));
  EXPECT_EQ(json["sampleCount"], 4);
}

TEST(ProfileJson, KeepsMetadataListsInOrderAsDistinctSets) {
  ProfileReport report{
      0,
      {TileProfile{0,
                   {sample(step("x", ProfileStepKind::Compute, {{"c", "3"}}), 0, 1),
                    sample(step("x", ProfileStepKind::Compute, {{"a", "1"}, {"b", "2"}}), 0, 1),
                    sample(step("x", ProfileStepKind::Compute, {{"b", "2"}, {"a", "1"}}), 0, 1)}}}};
  auto json = nlohmann::json::parse(profile_html::profile_json(report));
  // A step's metadata texts are interned before its operation and kernel: "c" and "3" come before
  // "x" and "". The reversed list adds no new text but still gets its own set at value 6.
  EXPECT_EQ(json["strings"], nlohmann::json::parse(R"(["c","3","x","","a","1","b","2"])"));
  EXPECT_EQ(json["metadataSets"], nlohmann::json::parse("[[0,1],[2,2],[6,2]]"));
  // Flat list: (0,1) (4,5)(6,7) (6,7)(4,5), each value 4 bytes little-endian.
  EXPECT_EQ(json["metadata"], "AAAAAAEAAAAEAAAABQAAAAYAAAAHAAAABgAAAAcAAAAEAAAABQAAAA==");
}

// Decodes standard Base64 without padding checks; written out here so the
// test does not share the encoder's library.
std::vector<std::uint8_t> base64_decoded(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  // Bits gather in a 32-bit word. Once eight or more are pending, the top eight of them form the
  // next byte. Older bits shifted out of the word were already emitted.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Stops at the first padding sign and drops the leftover bits that do not fill a byte.
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return bytes;
}

// More metadata than the encoder takes in one piece (3 MiB of values).
TEST(ProfileJson, LongMetadataListsEncodeWhole) {
  // 400 000 pairs give 800 000 four-byte indices, 3 200 000 bytes in all.
  constexpr std::uint32_t kPairs = 400'000;
  std::vector<package::ProfileMetadata> metadata;
  for (std::uint32_t i = 0; i < kPairs; ++i) metadata.push_back({"k" + std::to_string(i), "v"});
  ProfileReport report{
      0, {TileProfile{0, {sample(step("x", ProfileStepKind::Compute, metadata), 0, 1)}}}};
  const auto json = nlohmann::json::parse(profile_html::profile_json(report));
  const auto strings = json["strings"].get<std::vector<std::string>>();
  const auto bytes = base64_decoded(json["metadata"].get<std::string>());
  ASSERT_EQ(bytes.size(), std::size_t{kPairs} * 8);
  // Reads the i-th index little-endian. Even positions hold keys and odd positions hold values.
  const auto value_at = [&](std::size_t i) {
    return std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
           std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
  };
  for (std::uint32_t i = 0; i < kPairs; ++i) {
    ASSERT_EQ(strings.at(value_at(2 * i)), "k" + std::to_string(i));
    ASSERT_EQ(strings.at(value_at(2 * i + 1)), "v");
  }
}

TEST(ProfileJson, OffsetsAndDurationsWrapModulo32Bits) {
  // Offsets and durations use unsigned 32-bit arithmetic from the first start, 1000. The sample
  // 1200–1150 gets offset 200 and duration 2^32 − 50. The sample 10–5 gets offset 10 − 1000 + 2^32
  // = 4294966306 and duration 2^32 − 5.
  ProfileReport report{0,
                       {TileProfile{0,
                                    {sample(step("a"), 1000, 1100), sample(step("a"), 1200, 1150),
                                     sample(step("a"), 10, 5)}}}};
  auto json = nlohmann::json::parse(profile_html::profile_json(report));
  EXPECT_EQ(json["tiles"][0]["samples"],
            nlohmann::json::parse("[[0,0,100],[0,200,4294967246],[0,4294966306,4294967291]]"));
}

TEST(ProfileJson, EscapesStringsWithTheStandardEscapesOnly) {
  // Only the quote, the backslash and control bytes below 0x20 are escaped, with short forms where
  // JSON has them. The slash, DEL and the UTF-8 bytes of é pass through raw.
  ProfileReport report{0,
                       {TileProfile{0, {sample(step("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é"), 0, 1)}}}};
  std::string json = profile_html::profile_json(report);
  EXPECT_NE(json.find(R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)"
                      "\x7f é\""),
            std::string::npos)
      << json;
}

TEST(ProfileHtml, TemplateHoldsThePlaceholderOnceInTheDataConstant) {
  std::string_view page = profile_html::page_template();
  EXPECT_EQ(count_of(page, profile_html::kPlaceholder), 1u);
  EXPECT_NE(page.find("const PROFILE = __PROFILE_JSON__;"), std::string_view::npos);
  EXPECT_NE(page.find("<title>ZUV Profile</title>"), std::string_view::npos);
}

// A browser holds a script with a single character beyond ASCII at two bytes a
// character, and the profile's script is the whole document.
TEST(ProfileHtml, TemplateIsAsciiOnly) {
  std::string_view page = profile_html::page_template();
  // A byte with its high bit set belongs to a non-ASCII UTF-8 sequence, and the message gives its
  // offset.
  const auto beyond =
      std::find_if(page.begin(), page.end(), [](char c) { return (c & 0x80) != 0; });
  EXPECT_EQ(beyond, page.end()) << "at " << (beyond - page.begin());
}

TEST(ProfileHtml, ScriptSensitiveCharactersBecomeEscapes) {
  ProfileReport report{
      0,
      {TileProfile{0,
                   {sample(step("a<b&c"), 0, 1),
                    sample(step("</script><img src=x onerror=alert(1)>"), 0, 1)}}}};
  std::string page = render_profile_html(report);
  std::string json = embedded_json(page);
  EXPECT_EQ(json.find_first_of("<>&"), std::string::npos);
  EXPECT_NE(json.find(R"("a\u003cb\u0026c")"), std::string::npos);
  // Still the same JSON value.
  auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["strings"][0], "a<b&c");
  // Index 1 holds the empty kernel text of the first step.
  EXPECT_EQ(parsed["strings"][2], "</script><img src=x onerror=alert(1)>");
  EXPECT_EQ(count_of(page, "</script>"), count_of(profile_html::page_template(), "</script>"));
}

TEST(ProfileHtml, ReplacesThePlaceholderExactlyOnce) {
  ProfileReport report{
      0, {TileProfile{0, {sample(step(std::string(profile_html::kPlaceholder)), 0, 1)}}}};
  std::string page = render_profile_html(report);
  // The page still holds the placeholder text exactly once: the template's copy was replaced, and
  // the only one left sits inside the JSON as the operation's string.
  EXPECT_EQ(count_of(page, profile_html::kPlaceholder), 1u);
  EXPECT_EQ(nlohmann::json::parse(embedded_json(page))["strings"][0], "__PROFILE_JSON__");
}

}  // namespace
}  // namespace zuv::cli
