#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/device_bringup.hpp"
#include "zuv/common/log.hpp"
#include "zuv/driver/handshake.hpp"
#include "zuv/driver/tile_debug.hpp"

namespace zuv::cli {

// Loads the package, then starts the chosen entry point: break-on-sync where
// asked, the start-up mark, and the entry's sync credits on gs2.
void run(const Load& args, Context& context) {
  constexpr std::string_view kTarget = "zuv_stack";

  const package::Application app = read_application(args.package);
  driver::Device device = bring_up_device(
      context, app, {args.bootloader, args.configuration, args.device}, args.final_mark);
  // Chosen only now: an unknown name is found after the whole load.
  const package::EntryPoint& entry = choose_entry_point(app, args.entry);

  driver::write_attach_prelude(device);
  for (const std::uint16_t tile : args.break_on_sync_tile) {
    driver::set_break_on_sync(device, tile, true);
  }
  driver::release_startup(device);
  log::info(kTarget, "application startup released", {{"entry", entry.name}});
  if (entry.external_syncs != 0) {
    driver::write_sync_credits(device, entry.external_syncs);
    log::info(kTarget, "application device sync credits preloaded",
              {{"syncs", entry.external_syncs}, {"entry", entry.name}});
  }
  // Wider than the count: a count of 2^32 - 1 still prints its sum.
  const std::uint64_t releases = std::uint64_t{entry.external_syncs} + 1;
  context.out << fmt::format("tiles={} entry={} releases={} directLoad=PASS\n", app.tiles.size(),
                             entry.name, releases);
}

}  // namespace zuv::cli
