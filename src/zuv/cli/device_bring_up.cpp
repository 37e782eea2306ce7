/*
 * Joins package reading and device start-up. read_application passes a file's bytes to the package
 * reader through an in-memory stream. bring_up_device then runs a fixed sequence: platform check,
 * file reads, signal blocking, open, initialise, configuration replay, the package's config
 * writes, load. The package's writes come after the replay and before the loader runs.
 */
#include "zuv/cli/device_bring_up.hpp"

#include <fmt/format.h>

#include <span>
#include <sstream>
#include <vector>

#include "zuv/common/log.hpp"
#include "zuv/driver/loader.hpp"
#include "zuv/driver/signals.hpp"
#include "zuv/elf/file_bytes.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {
namespace {

constexpr std::string_view kTarget = "zuv_stack";

driver::Platform& platform_of(const Context& context) {
  // Without a platform every device step fails here, before any file is read or any device is
  // touched.
  if (context.platform == nullptr) throw CommandError("no device platform is available");
  return *context.platform;
}

}  // namespace

package::Application read_application(const Path& path) {
  const std::vector<std::uint8_t> bytes = elf::read_file_bytes(path);
  // Binary mode, so the package reader sees the file's bytes unchanged.
  std::istringstream in(std::string(bytes.begin(), bytes.end()), std::ios::binary);
  return package::read_package(in);
}

void apply_device_config_writes(driver::Device& device, const package::Application& app) {
  for (const auto& write : app.device_config_writes) {
    device.write_config(write.offset, write.value);
    log::debug(kTarget, "applied application device configuration",
               {{"offset", log::Shown{fmt::format("0x{:x}", write.offset)}},
                {"value", log::Shown{fmt::format("0x{:08x}", write.value)}}});
  }
}

driver::Device bring_up_device(Context& context, const package::Application& app, const BringUp& steps) {
  driver::Platform& platform = platform_of(context);
  // Both files are read before signals are blocked or the device is opened, so a missing or
  // unreadable file fails while the card is still untouched.
  const std::vector<std::uint8_t> bootloader = elf::read_file_bytes(steps.bootloader);
  const std::vector<std::uint8_t> configuration = elf::read_file_bytes(steps.configuration);
  driver::block_device_interrupt_signals(platform);
  driver::Device device = driver::Device::open(platform, steps.device);
  device.initialize();
  device.replay_configuration(std::as_bytes(std::span(configuration)));
  apply_device_config_writes(device, app);
  {
    // The inner scope destroys the loader before the device is returned, which is what the caller
    // relies on.
    driver::Loader loader(device, bootloader);
    loader.load(app, steps.final_mark);
  }
  return device;
}

}  // namespace zuv::cli
