#pragma once
// End-to-end runs of the device subcommands: the whole front end in-process
// on the simulated card, with the package, bootloader and configuration
// files written in code. The simulated card's checks (no protocol
// violation, nothing left open, mapped or attached) apply to every run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/device_fixtures.hpp"
#include "support/run_cli.hpp"
#include "support/scratch_dir.hpp"
#include "support/sim_card_test.hpp"

namespace zuv::cli {

class DeviceCommandTest : public simcard::SimCardTest {
 protected:
  // Writes the package of `app`, a bootloader of `bootloader_bytes` (which
  // the card then expects to install) and a configuration image with
  // `configuration` writes (which the card expects to see replayed).
  void write_inputs(const package::Application& app,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& configuration = {},
                    std::size_t bootloader_bytes = 4096) {
    testing::write_package_file(package_path(), app);
    scratch.write("boot.elf", testing::bootloader_elf(bootloader_bytes));
    card.autoloader().expect_bootloader(testing::bootloader_image(bootloader_bytes));
    const std::vector<std::uint8_t> image = testing::configuration_image(configuration);
    card.configuration().expect(image);
    scratch.write("card.cfg", image);
  }

  std::string package_path() const { return (scratch / "app.zpkg").string(); }
  std::string bootloader_path() const { return (scratch / "boot.elf").string(); }
  std::string configuration_path() const { return (scratch / "card.cfg").string(); }

  // `command PACKAGE BOOTLOADER CONFIGURATION extra...`
  testing::CliResult run_device_command(const std::string& command,
                                        std::vector<std::string> extra = {},
                                        cli::Environment env = {}) {
    std::vector<std::string> args{command, package_path(), bootloader_path(), configuration_path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::run_cli(std::move(args), std::move(env), &card);
  }

  testing::ScratchDir scratch;
};

}  // namespace zuv::cli
