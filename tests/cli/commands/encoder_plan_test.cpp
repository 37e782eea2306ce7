/*
 * Runs the encoder-plan subcommand in-process and checks its result line, the JSON plan file it
 * writes, and its failures. plan builds the argument list, each test gets a fresh scratch
 * directory, and expect_sorted_keys walks the parsed document recursively. Tile counts 1, 64 and
 * 1472 succeed. Counts 0 and 1473 fail with a graph error, and a missing parent directory fails
 * with the system error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/run_cli.hpp"
#include "support/scratch_dir.hpp"

namespace zuv::cli {
namespace {

namespace fs = std::filesystem;

class EncoderPlanProgram : public ::testing::Test {
 protected:
  // Runs `zuv-cli encoder-plan -o <output> [--tiles <tiles>]`.
  static testing::CliResult plan(const fs::path& output, std::optional<std::string> tiles = {}) {
    std::vector<std::string> args{"encoder-plan", "-o", output.string()};
    // --tiles is passed only when given, so the default test runs with the command's own tile
    // count.
    if (tiles) args.insert(args.end(), {"--tiles", *tiles});
    return testing::run_cli(args);
  }

  testing::ScratchDir directory_;
};

// Every object of the document, at any depth, lists its keys in ascending
// byte order.
void expect_sorted_keys(const nlohmann::ordered_json& value, const std::string& where) {
  if (value.is_object()) {
    // Keeps the previous key of this object. EXPECT_LT is strict, so a repeated key fails as well
    // as one out of order.
    const std::string* previous = nullptr;
    for (const auto& [key, member] : value.items()) {
      if (previous) {
        EXPECT_LT(*previous, key) << where;
      }
      previous = &key;
      // The path grows at each level, as in /exchange/0/cost, so a failure names the object where
      // it was found.
      expect_sorted_keys(member, where + "/" + key);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      expect_sorted_keys(value[i], where + "/" + std::to_string(i));
    }
  }
}

TEST_F(EncoderPlanProgram, DefaultTilesWriteASortedPrettyDocument) {
  const auto output = directory_ / "plan.json";
  const auto result = plan(output);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const auto text = testing::read_text(output);
  const auto document = nlohmann::ordered_json::parse(text);
  // Sums the estimated cycles of every exchange phase: 432 + 344 = 776, the same total the
  // 1472-tile run prints.
  std::uint64_t cycles = 0;
  for (const auto& phase : document["exchange"]) {
    cycles += phase["cost"]["estimated_cycles"].get<std::uint64_t>();
  }
  EXPECT_EQ(cycles, 432u + 344u);
  EXPECT_EQ(testing::result_lines(result.out),
            std::vector<std::string>{
                "ops=15 tensors=22 phases=17 allocations=388 tiles=64 exchangeLaunches=2 "
                "exchangeCycles=" +
                std::to_string(cycles) + " output=" + output.string()});

  // Keys sorted at every level; written back in the order read, the document
  // gives the same bytes: two-blank indentation, [] and {} for empty
  // values, no line break after the closing brace.
  expect_sorted_keys(document, "");
  // ordered_json keeps the file's order, so a byte match with dump(2) proves the writer's layout
  // and not only its content.
  EXPECT_EQ(document.dump(2), text);
  // rfind at position 0 returning 0 is a prefix test.
  EXPECT_EQ(text.rfind("{\n  \"exchange\": [\n    {\n      \"cost\": {\n", 0), 0u);
  EXPECT_EQ(text.back(), '}');
}

TEST_F(EncoderPlanProgram, TileCountsAtTheLimits) {
  const auto one = directory_ / "one.json";
  const auto one_result = plan(one, "1");
  ASSERT_EQ(one_result.status, 0) << one_result.err;
  // With one tile there is no exchange. Phases fall from 17 to 15, exchangeLaunches and
  // exchangeCycles are 0, and allocations drop to 22, equal to the tensor count.
  EXPECT_EQ(testing::result_lines(one_result.out),
            std::vector<std::string>{
                "ops=15 tensors=22 phases=15 allocations=22 tiles=1 exchangeLaunches=0 "
                "exchangeCycles=0 output=" +
                one.string()});
  EXPECT_EQ(testing::read_text(one).rfind("{\n  \"exchange\": [],\n  \"schedule\": {\n", 0), 0u);

  const auto card = directory_ / "card.json";
  const auto card_result = plan(card, "1472");
  ASSERT_EQ(card_result.status, 0) << card_result.err;
  EXPECT_EQ(testing::result_lines(card_result.out),
            std::vector<std::string>{
                "ops=15 tensors=22 phases=17 allocations=388 tiles=1472 exchangeLaunches=2 "
                "exchangeCycles=776 output=" +
                card.string()});
}

TEST_F(EncoderPlanProgram, FailuresReportAndWriteNothing) {
  const struct {
    fs::path output;
    const char* tiles;
    const char* report;
  } cases[] = {
      {directory_ / "plan.json", "0", "Error: invalid graph: invalid compiler options\n"},
      {directory_ / "plan.json", "1473",
       "Error: invalid graph: exchange topology has too few tiles\n"},
      {directory_ / "missing" / "plan.json", "64", "Error: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const auto result = plan(c.output, c.tiles);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.report);
    EXPECT_EQ(testing::result_lines(result.out), std::vector<std::string>{});
    // Every case, including the failure to open the file, must leave no file at the output path.
    EXPECT_FALSE(fs::exists(c.output));
  }
}

}  // namespace
}  // namespace zuv::cli
