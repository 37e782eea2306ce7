#include "simcard/findings_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zuv::simcard {

void record_finding(std::string_view text) {
  static const char* const path = std::getenv("ZUV_SIMCARD_FINDINGS");
  if (path == nullptr || *path == '\0') return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string line = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
  line += '\t';
  line += text;
  line += '\n';
  // One append per line: test processes running side by side share the file.
  std::ofstream(path, std::ios::app) << line;
}

}  // namespace zuv::simcard
