#include "simcard/findings_log.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace zuv::simcard {
namespace {

// The test a finding belongs to: ctest runs every test in a process of its
// own, the one its --gtest_filter argument names.
std::string current_test() {
  constexpr std::string_view kFilter = "--gtest_filter=";
  std::ifstream command_line("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(command_line, argument, '\0')) {
    if (argument.starts_with(kFilter)) return argument.substr(kFilter.size());
  }
  return "(all tests)";
}

}  // namespace

void record_finding(std::string_view text) {
  static const char* const path = std::getenv("ZUV_SIMCARD_FINDINGS");
  if (path == nullptr || *path == '\0') return;
  static const std::string test = current_test();
  std::string line = test;
  line += '\t';
  line += text;
  line += '\n';
  // One append per line: test processes running side by side share the file.
  std::ofstream(path, std::ios::app) << line;
}

}  // namespace zuv::simcard
