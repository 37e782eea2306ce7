#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "zuv/cli/command_error.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/device_bringup.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/driver/host_session.hpp"

namespace zuv::cli {
namespace {

// Call name to path; a later value for a name replaces an earlier one.
std::map<std::string, Path> path_map(const std::vector<NamedPath>& values) {
  std::map<std::string, Path> paths;
  for (const NamedPath& value : values) paths.insert_or_assign(value.name, value.path);
  return paths;
}

}  // namespace

// Loads the package released with its start-up mark, starts its host session
// and runs the named calls in order, each input file read just before its
// call and each output file written right after it.
void run(const HostRun& args, Context& context) {
  const package::Application app = read_application(args.package);
  package::HostExchange protocol = app.host_exchange;
  const std::map<std::string, Path> inputs = path_map(args.input);
  const std::map<std::string, Path> outputs = path_map(args.output);

  driver::Device device = bring_up_device(
      context, app, {args.bootloader, args.configuration, args.device}, protocol.startup_mark);
  // Declared after the device, so released before it.
  driver::HostSession session = driver::HostSession::create(device, std::move(protocol));
  session.start();
  for (const std::string& name : args.calls) {
    const auto input_path = inputs.find(name);
    const std::vector<std::uint8_t> input = input_path == inputs.end()
                                                ? std::vector<std::uint8_t>{}
                                                : read_file_bytes(input_path->second);
    const driver::HostBytes output = session.invoke(name, input);
    if (const auto output_path = outputs.find(name); output_path != outputs.end()) {
      write_file_bytes(output_path->second, output);
    } else if (!output.empty()) {
      throw CommandError(
          fmt::format("call {} produced {} bytes without --output", name, output.size()));
    }
  }
  context.out << fmt::format("hostCalls={} directHostRun=PASS\n", app.entry_points.size());
}

}  // namespace zuv::cli
