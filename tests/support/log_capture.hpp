#pragma once
// Captures the log lines written while it lives: uncoloured, stamped with a
// fixed time, of the levels the filter lets through.
#include <sstream>
#include <string>
#include <string_view>

#include "zuv/common/log.hpp"

namespace zuv::testing {

class LogCapture {
 public:
  // `filter` in the directive form of ZUV_LOG ("debug", "zuv_driver=trace").
  explicit LogCapture(std::string_view filter = "trace", log::Format format = log::Format::Text)
      : logger_(config(stream_, filter, format)) {}
  std::string text() const { return stream_.str(); }

 private:
  static log::Config config(std::ostringstream& stream, std::string_view filter,
                            log::Format format) {
    log::Config config;
    config.format = format;
    config.filter = log::Filter::parse(filter).value();
    config.color = false;
    config.sink = &stream;
    config.clock = [] { return std::chrono::system_clock::time_point{}; };
    return config;
  }

  std::ostringstream stream_;
  log::ScopedLogger logger_;
};

}  // namespace zuv::testing
