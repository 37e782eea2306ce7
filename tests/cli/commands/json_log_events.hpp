#pragma once
// The JSON log events a run wrote to standard output, for comparing whole
// events without their timestamps.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace zuv::testing {

inline std::vector<nlohmann::json> log_events(const std::string& out) {
  std::vector<nlohmann::json> events;
  std::istringstream stream(out);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.starts_with("{\"timestamp\"")) continue;
    auto event = nlohmann::json::parse(line);
    event.erase("timestamp");
    events.push_back(std::move(event));
  }
  return events;
}

// The events whose message is `message`.
inline std::vector<nlohmann::json> events_named(const std::string& out,
                                                const std::string& message) {
  std::vector<nlohmann::json> named;
  for (auto& event : log_events(out)) {
    if (event["fields"]["message"] == message) named.push_back(std::move(event));
  }
  return named;
}

}  // namespace zuv::testing
