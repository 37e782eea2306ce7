// Runs the README's shell examples in order, as a new user would paste them,
// and compares what they print with the output the README shows after them.
// The set-up scripts are left out: the example inputs come from this build's
// zuv-example-inputs and zuv-cli is this build's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/scratch_dir.hpp"
#include "support/source_tree.hpp"

namespace zuv::cli {
namespace {

namespace fs = std::filesystem;

struct Example {
  std::string commands;
  std::optional<std::string> shown;  // the text block right after it, if any
};

std::vector<Example> readme_examples(const std::string& readme) {
  static const std::regex block("```(\\w+)\\n([\\s\\S]*?)```");
  std::vector<std::pair<std::string, std::string>> blocks;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), block);
       it != std::sregex_iterator(); ++it) {
    blocks.emplace_back((*it)[1], (*it)[2]);
  }
  std::vector<Example> examples;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].first != "sh") continue;
    Example example{blocks[i].second, std::nullopt};
    if (i + 1 < blocks.size() && blocks[i + 1].first == "text") {
      example.shown = blocks[i + 1].second;
    }
    examples.push_back(std::move(example));
  }
  return examples;
}

// Times of log lines differ from run to run.
std::string without_times(const std::string& text) {
  static const std::regex time("\\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z");
  return std::regex_replace(text, time, "TIME");
}

TEST(ReadmeExamples, PrintWhatTheReadmeShows) {
  const std::string readme = testing::read_source_file("README.md");
  const std::vector<Example> examples = readme_examples(readme);
  ASSERT_GE(examples.size(), 15u);

  testing::ScratchDir dir;
  const fs::path bin = fs::path(testing::zuv_binary()).parent_path();
  ASSERT_EQ(testing::write_example_inputs((dir / "build/examples").string()), 0);
  fs::create_directory_symlink(fs::absolute(testing::source_dir()) / "tests", dir / "tests");

  // One shell for all, so exports carry over; a marker line before each.
  std::string script = "cd '" + dir.path().string() + "' && exec 2>&1\n";
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (examples[i].commands.find("scripts/") != std::string::npos) continue;
    script += "echo '@@ " + std::to_string(i) + "'\n" + examples[i].commands + "\n";
  }
  std::ofstream(dir / "walk-through.sh") << script;
  const std::string output =
      testing::run_shell("env -i HOME='" + dir.path().string() + "' PATH='" + bin.string() +
                         ":/usr/bin:/bin' bash '" + (dir / "walk-through.sh").string() + "'");

  std::size_t checked = 0;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (!examples[i].shown) continue;
    const std::string marker = "@@ " + std::to_string(i) + "\n";
    const std::size_t at = output.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t from = at + marker.size();
    const std::string printed = output.substr(from, output.find("@@ ", from) - from);
    EXPECT_EQ(without_times(printed), without_times(*examples[i].shown)) << examples[i].commands;
    ++checked;
  }
  EXPECT_GE(checked, 15u) << output;
}

}  // namespace
}  // namespace zuv::cli
