#pragma once
// A command line that does not fit the command table. It ends the run in the
// parsing step with status 2 and never reaches the error report.
#include <stdexcept>
#include <string>

namespace zuv::cli {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace zuv::cli
