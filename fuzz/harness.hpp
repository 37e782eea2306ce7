#pragma once
// What every fuzz target shares: the input as the types the readers take,
// and a logger that formats every event (so logging of hostile values runs
// too) and throws the lines away, or shows them on standard error when
// ZUV_FUZZ_SHOW is set (for reading what one input does).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <span>
#include <sstream>
#include <string>

#include "zuv/common/log.hpp"

namespace zuv::fuzz {

inline std::span<const std::uint8_t> bytes_of(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

// The input as an opened file would give it.
inline std::istringstream stream_of(const std::uint8_t* data, std::size_t size) {
  return std::istringstream(std::string(reinterpret_cast<const char*>(data), size),
                            std::ios::in | std::ios::binary);
}

// Installs, once per process, a trace-level logger whose lines go nowhere
// (or to standard error, with ZUV_FUZZ_SHOW).
inline void install_logger() {
  static const bool installed = [] {
    static std::ostringstream nowhere;
    nowhere.setstate(std::ios::badbit);  // formatted, never stored
    log::Config config;
    config.filter = *log::Filter::parse("trace");
    config.color = false;
    config.sink = std::getenv("ZUV_FUZZ_SHOW") != nullptr ? &std::cerr : &nowhere;
    log::install(std::move(config));
    return true;
  }();
  (void)installed;
}

}  // namespace zuv::fuzz
