#pragma once
// A scratch directory and a runner for the profile subcommands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zuv/cli/commands/commands.hpp"

namespace zuv::cli {

class ProfileCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-profile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `bytes` to a file of the scratch directory and returns its path.
  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Runs the subcommand and returns what it printed.
  template <typename Args>
  std::string run_command(const Args& args) {
    std::ostringstream out;
    Context context{out, env_};
    run(args, context);
    return out.str();
  }

  std::filesystem::path dir_;
  Environment env_;
};

}  // namespace zuv::cli
