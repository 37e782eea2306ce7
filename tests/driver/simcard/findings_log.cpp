#include "simcard/findings_log.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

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

// One append per line: test processes running side by side share the file.
void append_line(const char* path, std::string_view text) {
  if (path == nullptr || *path == '\0') return;
  std::string line{text};
  line += '\n';
  std::ofstream(path, std::ios::app) << line;
}

}  // namespace

void record_finding(std::string_view text) {
  static const char* const path = std::getenv("ZUV_SIMCARD_FINDINGS");
  if (path == nullptr || *path == '\0') return;
  static const std::string test = current_test();
  append_line(path, test + '\t' + std::string(text));
}

void record_card_use() {
  static const char* const path = std::getenv("ZUV_SIMCARD_USERS");
  if (path == nullptr || *path == '\0') return;
  static bool recorded = false;
  if (std::exchange(recorded, true)) return;
  append_line(path, current_test());
}

}  // namespace zuv::simcard
