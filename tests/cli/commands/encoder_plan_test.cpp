#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/compiler/error.hpp"

namespace zuv::cli {
namespace {

namespace fs = std::filesystem;

class EncoderPlanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "encoder-plan-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  // The result line, or the error message prefixed with "error: ".
  std::string plan(std::uint16_t tiles, const fs::path& output) {
    Environment env;
    std::ostringstream out;
    Context context{out, env};
    try {
      run(EncoderPlan{output.string(), tiles}, context);
    } catch (const Error& error) {
      EXPECT_EQ(out.str(), "");
      return std::string("error: ") + error.what();
    }
    return out.str();
  }

  static std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  fs::path directory_;
};

TEST_F(EncoderPlanCommand, WritesThePrettyDocumentAndTheSummary) {
  auto output = directory_ / "plan.json";
  EXPECT_EQ(plan(64, output),
            "ops=15 tensors=22 phases=17 allocations=388 tiles=64 exchangeLaunches=2 "
            "exchangeCycles=776 output=" +
                output.string() + "\n");
  auto text = read(output);
  EXPECT_EQ(text.rfind("{\n  \"exchange\": [\n", 0), 0u);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"arguments\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"metadata\": {},"), std::string::npos);
  auto document = nlohmann::json::parse(text);
  EXPECT_EQ(document.size(), 2u);
  EXPECT_EQ(document["exchange"].size(), 2u);
  EXPECT_EQ(document["exchange"][0]["cost"]["estimated_cycles"], 432);
  EXPECT_EQ(document["exchange"][1]["epochs"][0]["groups"][0]["addressing"], "Absolute");
  EXPECT_EQ(document["schedule"]["tile_count"], 64);
}

TEST_F(EncoderPlanCommand, OneTileHasNoExchangesAndWideCardsKeepTheCounts) {
  auto output = directory_ / "one.json";
  EXPECT_EQ(plan(1, output),
            "ops=15 tensors=22 phases=15 allocations=22 tiles=1 exchangeLaunches=0 "
            "exchangeCycles=0 output=" +
                output.string() + "\n");
  EXPECT_NE(read(output).find("\"exchange\": [],\n"), std::string::npos);

  auto wide = directory_ / "wide.json";
  EXPECT_EQ(plan(1472, wide),
            "ops=15 tensors=22 phases=17 allocations=388 tiles=1472 exchangeLaunches=2 "
            "exchangeCycles=776 output=" +
                wide.string() + "\n");
  EXPECT_EQ(nlohmann::json::parse(read(wide))["schedule"]["tile_count"], 1472);
}

TEST_F(EncoderPlanCommand, FailuresWriteNoFile) {
  auto output = directory_ / "plan.json";
  EXPECT_EQ(plan(0, output), "error: invalid graph: invalid compiler options");
  EXPECT_EQ(plan(1473, output), "error: invalid graph: exchange topology has too few tiles");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(plan(64, directory_ / "missing" / "plan.json"), "error: No such file or directory");
}

}  // namespace
}  // namespace zuv::cli
