/*
 * Builds the subcommand table once, on first use, and answers lookups by name. command_entry makes
 * each entry from a list of Argument values. Each Argument ties a field identifier, a struct
 * member and a value parser, with modifiers such as defaults, from_env, hidden and with_short_o
 * chained on. Helper templates supply the arguments that several subcommands repeat, and
 * device_command puts three shared positionals in front. Within each list, argument order sets the
 * order of matching, the order of help rows and the order of the texts passed to build.
 */
#include "zuv/cli/command_line/command_table.hpp"

#include "zuv/cli/command_line/argument_binding.hpp"
#include "zuv/cli/command_line/values.hpp"

namespace zuv::cli {
namespace {

// Arguments several subcommands share.
template <typename C>
Argument<C> output(Path C::*member) {
  // Every subcommand that uses this helper gets a required-by-type Path output that also answers
  // to -o.
  return option("output", member, to_path).with_short_o();
}

template <typename C>
Argument<C> device(std::string C::*member) {
  // to_text parses the default text like a typed one, so an omitted --device still yields a device
  // string.
  return option("device", member, to_text).defaults("/dev/zuv0");
}

template <typename C>
Argument<C> break_on_sync_tile(std::vector<std::uint16_t> C::*member) {
  // Left out of help but still matched and parsed; each value becomes a 16-bit tile number.
  return option("break_on_sync_tile", member, to_u16).hidden();
}

// The device subcommands' first three positionals, then their own arguments.
template <typename C>
CommandEntry device_command(std::vector<Argument<C>> own) {
  // C must have Path members named package, bootloader and configuration, or the member pointers
  // fail to compile. Because they come first, they take the first three positional values.
  std::vector<Argument<C>> arguments = {positional("package", &C::package, to_path),
                                        positional("bootloader", &C::bootloader, to_path),
                                        positional("configuration", &C::configuration, to_path)};
  // The subcommand's own arguments follow, so a positional among them, such as RunDiagnostic's
  // binding, comes fourth in line.
  arguments.insert(arguments.end(), own.begin(), own.end());
  return command_entry<C>(std::move(arguments));
}

std::vector<CommandEntry> make_table() {
  // Entries appear in the order help lists them. A repeated name would leave the later entry
  // unreachable, because find_command returns the first match.
  return {
      command_entry<KernelCompile>({
          positional("source", &KernelCompile::source, to_path),
          positional("output_directory", &KernelCompile::output_directory, to_path),
          option("name", &KernelCompile::name, to_text),
          option("sdk", &KernelCompile::sdk, to_path).from_env("KESTRO_SDK_ENABLED"),
          trailing("flags", &KernelCompile::flags, to_text),
      }),
      command_entry<ObjectInspect>({positional("object", &ObjectInspect::object, to_path)}),
      command_entry<ObjectLink>({
          positional("objects", &ObjectLink::objects, to_path),
          output(&ObjectLink::output),
          option("base", &ObjectLink::base, to_address).defaults("0x4c000"),
          option("entry", &ObjectLink::entry, to_text),
          option("symbol", &ObjectLink::symbol, to_symbol),
      }),
      command_entry<ExchangePlan>({
          positional("sender", &ExchangePlan::sender, to_u16),
          positional("receiver", &ExchangePlan::receiver, to_u16),
          positional("count", &ExchangePlan::count, to_u32),
          option("output", &ExchangePlan::output, to_path).with_short_o(),
      }),
      command_entry<EncoderPlan>({
          output(&EncoderPlan::output),
          option("tiles", &EncoderPlan::tiles, to_u16).defaults("64"),
      }),
      command_entry<EncoderReference>({}),
      command_entry<PackageInspect>({positional("package", &PackageInspect::package, to_path)}),
      command_entry<ProfileInspect>({positional("profile", &ProfileInspect::profile, to_path)}),
      command_entry<ProfileRender>({
          positional("profile", &ProfileRender::profile, to_path),
          output(&ProfileRender::output),
      }),
      command_entry<MemoryInspect>({
          positional("profile", &MemoryInspect::profile, to_path),
          option("tile", &MemoryInspect::tile, to_u16),
      }),
      command_entry<PackageExtractTile>({
          positional("package", &PackageExtractTile::package, to_path),
          positional("physical_tile", &PackageExtractTile::physical_tile, to_u32),
          output(&PackageExtractTile::output),
      }),
      command_entry<PackageImportZuvimg>({
          positional("image", &PackageImportZuvimg::image, to_path),
          positional("manifest", &PackageImportZuvimg::manifest, to_path),
          output(&PackageImportZuvimg::output),
      }),
      command_entry<PackageElfDirectory>({
          positional("directory", &PackageElfDirectory::directory, to_path),
          output(&PackageElfDirectory::output),
          option("external_syncs", &PackageElfDirectory::external_syncs, to_u32).defaults("1"),
      }),
      command_entry<DeviceProbe>({device(&DeviceProbe::device)}),
      device_command<Load>({
          option("final_mark", &Load::final_mark, to_u32).defaults("0"),
          option("entry", &Load::entry, to_text),
          break_on_sync_tile(&Load::break_on_sync_tile),
          device(&Load::device),
      }),
      device_command<RunDiagnostic>({
          positional("binding", &RunDiagnostic::binding, to_text),
          option("slice", &RunDiagnostic::slice, to_size),
          break_on_sync_tile(&RunDiagnostic::break_on_sync_tile),
          device(&RunDiagnostic::device),
      }),
      device_command<RunOutput>({
          output(&RunOutput::output),
          option("page_size", &RunOutput::page_size, to_size).defaults("4096"),
          option("page_offset", &RunOutput::page_offset, to_address).defaults("0x40"),
          option("size", &RunOutput::size, to_size).defaults("4"),
          option("entry", &RunOutput::entry, to_text),
          device(&RunOutput::device),
      }),
      device_command<HostRun>({
          device(&HostRun::device),
          option("input", &HostRun::input, to_named_path),
          option("output", &HostRun::output, to_named_path),
          positional("calls", &HostRun::calls, to_text),
      }),
  };
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
  // A function-local static, so make_table runs only once, even when the first calls happen at the
  // same time, as the language requires.
  static const std::vector<CommandEntry> table = make_table();
  return table;
}

// Scans the table in order and returns the first entry whose name matches, or null. The parser's
// own help subcommand is not in the table, so looking up "help" returns null.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : command_table()) {
    if (entry.spec.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace zuv::cli
