// run-diagnostic: loads and releases an application, waits for its
// completion word and reads selected 32-bit results straight from tile
// memory through the tile debug interface. When the application does not
// complete, the context states of its tiles and the registers of the probe
// tiles are logged before the run fails.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>
#include <string_view>
#include <tuple>
#include <vector>

#include "zuv/cli/command_error.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/device_bringup.hpp"
#include "zuv/common/log.hpp"
#include "zuv/driver/handshake.hpp"
#include "zuv/driver/tile_debug.hpp"
#include "zuv/driver/tile_exception.hpp"

namespace zuv::cli {
namespace {

constexpr std::string_view kTarget = "zuv_stack";
constexpr std::string_view kCompletionBinding = "completion";
constexpr auto kCompletionTimeout = std::chrono::seconds(10);
// Context 0 of the completion tile stops in this state once it completed.
constexpr std::uint32_t kCompletedState = 3;
constexpr std::uint32_t kCompletionWord = 1;
constexpr std::uint64_t kResultBytes = 4;

// Tiles whose stopped contexts are read when the application does not
// complete, whatever the application.
constexpr std::uint16_t kProbeTiles[] = {0, 2, 32, 53, 63};
constexpr std::uint32_t kDiagnosedContexts = 7;

const package::Binding* find_output(const package::Application& app, std::string_view name) {
  for (const auto& binding : app.outputs) {
    if (binding.name == name) return &binding;
  }
  return nullptr;
}

// The --slice values in order, or every slice of the binding.
std::vector<std::uint64_t> selected_slices(const RunDiagnostic& args,
                                           const package::Binding& binding) {
  if (!args.slice.empty()) return args.slice;
  std::vector<std::uint64_t> all(binding.slices.size());
  for (std::uint64_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

// Physical tile, context, exception kind, program counter, M1, M15.
using ContextDiagnostic = std::tuple<std::uint16_t, std::int32_t, std::uint32_t, std::uint32_t,
                                     std::uint32_t, std::uint32_t>;
// Per context, how many application tiles are in each state.
using StateCounts = std::array<std::array<std::uint64_t, 4>, kDiagnosedContexts>;

StateCounts count_context_states(driver::Device& device, const package::Application& app) {
  StateCounts counts{};
  for (const auto& tile : app.tiles) {
    const std::uint16_t physical = driver::debug_tile(tile.physical_tile);
    for (std::uint32_t context = 0; context < kDiagnosedContexts; ++context) {
      ++counts[context][driver::tile_context_state(device, physical, context)];
    }
  }
  return counts;
}

std::vector<ContextDiagnostic> read_probe_tiles(driver::Device& device) {
  std::vector<ContextDiagnostic> records;
  for (const std::uint16_t tile : kProbeTiles) {
    if (driver::tile_context_stopped(device, tile, 0)) {
      records.emplace_back(tile, 0, 0, driver::read_tile_program_counter(device, tile, 0), 0, 0);
    }
    if (driver::tile_context_stopped(device, tile, 1)) {
      const auto exception =
          driver::TileException::from_status(driver::read_tile_worker_status(device, tile, 1));
      const std::uint32_t pc = driver::read_tile_program_counter(device, tile, 1);
      const std::uint32_t m1 = driver::read_tile_m_register(device, tile, 1, 1);
      const std::uint32_t m15 = driver::read_tile_m_register(device, tile, 1, 15);
      records.emplace_back(tile, 1, exception.number(), pc, m1, m15);
    }
  }
  return records;
}

// A read that fails during the diagnosis ends the run with its own error.
[[noreturn]] void diagnose_timeout(driver::Device& device, const package::Application& app) {
  const CommandError timed_out("diagnostic completion timed out");
  const StateCounts states = count_context_states(device, app);
  const std::vector<ContextDiagnostic> records = read_probe_tiles(device);
  log::error(kTarget, "diagnostic application did not complete",
             {{"states", log::Shown{fmt::format("{}", states)}},
              {"context_diagnostics", log::Shown{fmt::format("{}", records)}},
              {"error", timed_out.message()}});
  throw timed_out;
}

}  // namespace

void run(const RunDiagnostic& args, Context& context) {
  const package::Application app = read_application(args.package);
  if (app.entry_points.empty()) throw CommandError("package has no entry point");
  const package::EntryPoint& entry = app.entry_points.front();
  const package::Binding* binding = find_output(app, args.binding);
  if (binding == nullptr) {
    throw CommandError(fmt::format("unknown output binding {}", args.binding));
  }
  const std::vector<std::uint64_t> selected = selected_slices(args, *binding);

  driver::Device device =
      bring_up_device(context, app, {args.bootloader, args.configuration, args.device}, 0);
  for (const std::uint16_t tile : args.break_on_sync_tile) {
    driver::set_break_on_sync(device, tile, true);
  }
  driver::write_attach_prelude(device);
  driver::write_sync_credits(device, entry.external_syncs);
  driver::release_startup(device);

  const package::Binding* completion = find_output(app, kCompletionBinding);
  if (completion == nullptr || completion->slices.empty()) {
    throw CommandError("package has no completion binding");
  }
  const package::RegionSlice& completion_slice = completion->slices.front();
  const std::uint16_t completion_tile = driver::debug_tile(completion_slice.tile);
  if (!driver::wait_tile_context_state(device, completion_tile, 0, kCompletedState,
                                       kCompletionTimeout)) {
    diagnose_timeout(device, app);
  }
  if (driver::read_tile_word(device, completion_tile, completion_slice.tile_address) !=
      kCompletionWord) {
    throw CommandError("coordinator trapped before storing completion");
  }

  for (const std::uint64_t index : selected) {
    if (index >= binding->slices.size()) {
      throw CommandError(fmt::format("binding slice {} is out of range", index));
    }
    const package::RegionSlice& slice = binding->slices[index];
    if (slice.size != kResultBytes) {
      throw CommandError("diagnostic binding slices must contain one u32");
    }
    const std::uint32_t value =
        driver::read_tile_word(device, driver::debug_tile(slice.tile), slice.tile_address);
    context.out << fmt::format("binding={} slice={} physicalTile={} value={}\n", binding->name,
                               index, slice.tile, value);
  }
}

}  // namespace zuv::cli
