#include <fmt/format.h>

#include "zuv/cli/command_error.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/host_manifest.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/package/legacy_image.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::cli {
namespace {

std::string read_utf8_file(const Path& path) {
  const std::vector<std::uint8_t> bytes = read_file_bytes(path);
  std::string text(bytes.begin(), bytes.end());
  if (check_utf8(text)) throw CommandError("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

void run(const PackageImportZuvimg& args, Context& context) {
  package::Application app = package::import_zuvimg(read_file_bytes(args.image));
  app.host_exchange = parse_host_manifest(read_utf8_file(args.manifest));
  // One entry point per host call, in call order.
  for (const package::HostCall& call : app.host_exchange.calls) {
    app.entry_points.push_back(package::EntryPoint{call.name, call.command, call.phases});
  }
  // The file is created before the writer validates: a rejected application
  // leaves it empty.
  package::write_package(app, OutputFile(args.output));
  context.out << fmt::format("tiles={} blobs={} calls={} output={}\n", app.tiles.size(),
                             app.blobs.size(), app.host_exchange.calls.size(),
                             to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
