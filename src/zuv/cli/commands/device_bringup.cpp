/*
 * Holds the steps that the device subcommands running an application share: reaching the platform,
 * reading the package, bringing the card up, applying the device configuration writes and choosing
 * an entry point. bring_up_device reads both files before blocking signals or opening the card, so
 * a missing file fails while the card is still untouched. It then opens and initialises the card,
 * replays the configuration and applies the writes before the loader runs, and the load depends on
 * that order.
 */
#include "zuv/cli/commands/device_bringup.hpp"

#include <fmt/format.h>

#include "zuv/cli/command_error.hpp"
#include "zuv/common/file_descriptor.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/log.hpp"
#include "zuv/driver/config_image.hpp"
#include "zuv/driver/loader.hpp"
#include "zuv/driver/signals.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {
namespace {

constexpr std::string_view kTarget = "zuv_stack";

}  // namespace

driver::Platform& device_platform(const Context& context) {
  // A context without a platform becomes a command failure instead of a null dereference.
  if (context.platform == nullptr) throw CommandError("no device platform");
  return *context.platform;
}

package::Application read_application(const Path& package) {
  return package::read_package(open_for_reading(package));
}

driver::Device bring_up_device(const Context& context, const package::Application& app,
                               const DeviceRunFiles& files, std::uint32_t final_mark) {
  driver::Platform& platform = device_platform(context);
  const std::vector<std::uint8_t> bootloader = read_file_bytes(files.bootloader);
  const std::vector<std::uint8_t> configuration = read_file_bytes(files.configuration);
  // From here on no signal cuts a device run or its releases short.
  driver::block_device_interrupt_signals(platform);

  driver::Device device = driver::Device::open(platform, files.device);
  device.initialize();
  driver::replay_configuration(device, configuration);
  apply_device_config_writes(device, app);
  // The Loader is a temporary; its load finishes before the open device is returned.
  driver::Loader(device, bootloader).load(app, final_mark);
  return device;
}

void apply_device_config_writes(driver::Device& device, const package::Application& app) {
  for (const auto& write : app.device_config_writes) {
    device.write_config(write.offset, write.value);
    // The fields come from a callback. The value is padded to eight hex digits, so 0x1f shows as
    // 0x0000001f, while the offset is written unpadded.
    log::debug(kTarget, "applied application device configuration", [&] {
      return log::Fields{{"offset", log::Shown{fmt::format("0x{:x}", write.offset)}},
                         {"value", log::Shown{fmt::format("0x{:08x}", write.value)}}};
    });
  }
}

const package::EntryPoint& choose_entry_point(const package::Application& app,
                                              const std::optional<std::string>& name) {
  // Without a name the first entry point is used, and an empty list raises an error instead of
  // calling front() on an empty vector.
  if (!name) {
    if (app.entry_points.empty()) throw CommandError("package has no entry point");
    return app.entry_points.front();
  }
  // When names repeat, the first entry point in package order is chosen.
  for (const auto& entry : app.entry_points) {
    if (entry.name == *name) return entry;
  }
  throw CommandError(fmt::format("unknown entry point {}", *name));
}

}  // namespace zuv::cli
