#pragma once
// What a subcommand runs with besides its arguments.
#include <map>
#include <ostream>
#include <string>

namespace zuv::driver {
class Platform;
}

namespace zuv::cli {

// The process environment: variable names to their raw values.
using Environment = std::map<std::string, std::string>;

struct Context {
  // Standard output: result lines (log lines share it through the logger).
  std::ostream& out;
  const Environment& env;
  // The seam to the card's kernel driver; null where no device is available.
  driver::Platform* platform = nullptr;
};

}  // namespace zuv::cli
