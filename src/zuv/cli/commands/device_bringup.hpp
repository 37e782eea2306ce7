#pragma once
// The steps every device subcommand that runs an application shares: reading
// its package, and bringing the card up with the application loaded and
// released (load, run-diagnostic, run-output, host-run).
#include <cstdint>
#include <optional>
#include <string>

#include "zuv/cli/command_line/command.hpp"
#include "zuv/cli/context.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/package/application.hpp"

namespace zuv::cli {

// The files of a device run besides the package, and the card's node.
struct DeviceRunFiles {
  Path bootloader;
  Path configuration;
  std::string device;
};

// The platform the card is reached through.
driver::Platform& device_platform(const Context& context);

// Reads and checks the application package: the operating system's error
// when the file cannot be opened, the package error when it is rejected.
package::Application read_application(const Path& package);

// Reads the bootloader and configuration files; blocks every blockable
// signal for the rest of the process; opens and initialises the card,
// replays the configuration image, applies the application's device
// configuration writes, then loads the application and releases it with
// `final_mark` (0: the number of loader batches). Returns the open card with
// the application running. Adds no context to any failure.
driver::Device bring_up_device(const Context& context, const package::Application& app,
                               const DeviceRunFiles& files, std::uint32_t final_mark);

// Writes the application's device configuration writes in package order,
// the HSP registers included; the first rejected write ends it, the writes
// before it stay on the card.
void apply_device_config_writes(driver::Device& device, const package::Application& app);

// The first entry point called `name`, or the first of all without a name;
// "unknown entry point {}" and "package has no entry point" otherwise.
const package::EntryPoint& choose_entry_point(const package::Application& app,
                                              const std::optional<std::string>& name);

}  // namespace zuv::cli
