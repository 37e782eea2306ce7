#pragma once
// Shared by the package subcommand tests, which run the subcommands
// in-process: a scratch directory and files written and read back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/run_command.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/common/error.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {

using zuv::testing::read_bytes;
using zuv::testing::run_command;

namespace testing {

class PackageCommandTest : public ::testing::Test {
 public:  // table cases build their inputs through these
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the subcommand, which must fail, and returns the messages of its
  // error and causes, outermost first, joined by " / ".
  template <typename Args>
  std::string failure_of(const Args& args) {
    try {
      run_command(args);
    } catch (...) {
      std::string joined;
      for (const std::string& message : error_chain(std::current_exception())) {
        joined += (joined.empty() ? "" : " / ") + message;
      }
      return joined;
    }
    return "succeeded";
  }

  static void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  static package::Application read_package_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return package::read_package(in);
  }

  zuv::testing::ScratchDir dir_;
};

}  // namespace testing
}  // namespace zuv::cli
