#pragma once
// Captures the log lines written while it lives (text, uncoloured, every level).
#include <sstream>
#include <string>

#include "zuv/common/log.hpp"

namespace zuv::simcard {

class LogCapture {
 public:
  LogCapture() : logger_(config(stream_)) {}
  std::string text() const { return stream_.str(); }

 private:
  static log::Config config(std::ostringstream& stream) {
    log::Config config;
    config.format = log::Format::Text;
    config.filter = *log::Filter::parse("trace");
    config.color = false;
    config.sink = &stream;
    config.clock = [] { return std::chrono::system_clock::time_point{}; };
    return config;
  }

  std::ostringstream stream_;
  log::ScopedLogger logger_;
};

}  // namespace zuv::simcard
