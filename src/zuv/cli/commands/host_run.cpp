#include <fmt/format.h>

#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/package_files.hpp"
#include "zuv/common/log.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/host_session.hpp"
#include "zuv/driver/loader.hpp"
#include "zuv/driver/signals.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {
namespace {

// Call name to path; a later value for a name replaces an earlier one.
std::map<std::string, Path> path_map(const std::vector<NamedPath>& values) {
  std::map<std::string, Path> paths;
  for (const NamedPath& value : values) paths.insert_or_assign(value.name, value.path);
  return paths;
}

driver::Device bring_up(const package::Application& app, const HostRun& args, std::uint32_t final_mark,
                        Context& context) {
  const std::vector<std::uint8_t> bootloader = read_whole_file(args.bootloader);
  const std::vector<std::uint8_t> configuration = read_whole_file(args.configuration);
  driver::block_device_interrupt_signals(*context.platform);
  driver::Device device = driver::Device::open(*context.platform, args.device);
  device.initialize();
  device.replay_configuration(std::as_bytes(std::span(configuration)));
  for (const package::DeviceConfigWrite& write : app.device_config_writes) {
    device.write_config(write.offset, write.value);
    log::debug("zuv_stack", "applied application device configuration",
               {{"offset", log::Shown{fmt::format("0x{:x}", write.offset)}},
                {"value", log::Shown{fmt::format("0x{:08x}", write.value)}}});
  }
  driver::Loader(device, bootloader).load(app, final_mark);
  return device;
}

}  // namespace

void run(const HostRun& args, Context& context) {
  const package::Application app = [&] {
    std::ifstream file = open_for_reading(args.package);
    return package::read_package(file);
  }();
  package::HostExchange protocol = app.host_exchange;
  const std::map<std::string, Path> inputs = path_map(args.input);
  const std::map<std::string, Path> outputs = path_map(args.output);

  driver::Device device = bring_up(app, args, protocol.startup_mark, context);
  // Declared after the device: released before it.
  driver::HostSession session = driver::HostSession::create(device, std::move(protocol));
  session.start();
  for (const std::string& name : args.calls) {
    const auto input_path = inputs.find(name);
    const std::vector<std::uint8_t> input =
        input_path == inputs.end() ? std::vector<std::uint8_t>{} : read_whole_file(input_path->second);
    const driver::HostBytes output = session.invoke(name, input);
    if (const auto output_path = outputs.find(name); output_path != outputs.end()) {
      write_whole_file(output_path->second, output);
    } else if (!output.empty()) {
      throw CommandError(fmt::format("call {} produced {} bytes without --output", name, output.size()));
    }
  }
  context.out << fmt::format("hostCalls={} directHostRun=PASS\n", app.entry_points.size());
}

}  // namespace zuv::cli
