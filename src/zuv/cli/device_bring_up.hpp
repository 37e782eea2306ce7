#pragma once
// The steps every device subcommand that runs an application shares: reading
// the package, then bringing the card up (bootloader and configuration
// files, signals blocked, device opened, initialised and configured, the
// application loaded and released with a final mark).
#include <cstdint>
#include <string>

#include "zuv/cli/command.hpp"
#include "zuv/cli/context.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/package/application.hpp"

namespace zuv::cli {

// Reads and checks an application package; the system's message when the
// file cannot be opened or read, the package error when it is rejected.
package::Application read_application(const Path& path);

// Writes the application's device configuration writes in package order; the
// writes before a failing one stay applied.
void apply_device_config_writes(driver::Device& device, const package::Application& app);

struct BringUp {
  const Path& bootloader;
  const Path& configuration;
  const std::string& device;
  // 0 releases the application with its number of loader batches.
  std::uint32_t final_mark = 0;
};

// The card with `app` loaded and running; the loader is gone on return.
driver::Device bring_up_device(Context& context, const package::Application& app, const BringUp& steps);

}  // namespace zuv::cli
