#pragma once
// A scratch directory for the profile subcommands, which the tests run
// in-process.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/run_command.hpp"
#include "support/scratch_dir.hpp"

namespace zuv::cli {

using zuv::testing::read_text;
using zuv::testing::run_command;

class ProfileCommandTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file of the scratch directory and returns its path.
  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  zuv::testing::ScratchDir dir_;
};

}  // namespace zuv::cli
