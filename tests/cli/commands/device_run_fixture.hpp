#pragma once
// End-to-end runs of device subcommands against the simulated card: input
// files in a scratch directory, the front end run in-process, and after
// every test the card's checks (no protocol violation, nothing left open,
// mapped or attached).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "simcard/sim_card.hpp"
#include "support/device_fixtures.hpp"
#include "support/run_cli.hpp"
#include "support/scratch_dir.hpp"

namespace zuv::testing {

class DeviceRunTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_THAT(card.violations(), ::testing::IsEmpty());
    EXPECT_THAT(card.leftovers(), ::testing::IsEmpty());
  }

  // Writes the package, a 4 KiB bootloader and an empty configuration image.
  void write_inputs(const package::Application& app) {
    write_package_file(package(), app);
    dir.write("boot.elf", bootloader_elf());
    dir.write("config.bin", configuration_image());
  }
  std::string package() const { return (dir / "app.zuv").string(); }
  std::string bootloader() const { return (dir / "boot.elf").string(); }
  std::string configuration() const { return (dir / "config.bin").string(); }

  // Runs with JSON log lines at `filter`.
  CliResult run(std::vector<std::string> args, std::string filter = "info") {
    return run_cli(std::move(args), {{"ZUV_LOG_FORMAT", "json"}, {"ZUV_LOG", filter}}, &card);
  }

  simcard::SimCard card;
  ScratchDir dir;
};

// The JSON log events of a run's standard output, without their timestamps.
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
inline std::vector<nlohmann::json> events_named(const std::string& out, const std::string& message) {
  std::vector<nlohmann::json> named;
  for (auto& event : log_events(out)) {
    if (event["fields"]["message"] == message) named.push_back(std::move(event));
  }
  return named;
}

}  // namespace zuv::testing
