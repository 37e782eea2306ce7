/*
 * Declares the arguments of every subcommand and pairs each declaration with a builder that reads
 * the parsed values into its Command variant. Each builder asks the ArgumentReader for fields by
 * the same strings its spec uses, and converts them with the to_* functions, which throw
 * UsageError on bad text. The table is built once, on the first call to command_table.
 * find_command looks an entry up by name, and the entry's build function then turns a reader into
 * a Command.
 */
#include "zuv/cli/command_table.hpp"

#include "zuv/cli/argument_values.hpp"

namespace zuv::cli {
namespace {

// This is the default text of the device option that every device subcommand shares through
// device().
constexpr const char* kDefaultDevice = "/dev/zuv0";

// The helpers give options that several subcommands share one spec each: a required output with
// its short form, the device with its default node, and a hidden repeatable option.
ArgumentSpec output() { return required_option("output").with_short_o(); }
ArgumentSpec device() { return defaulted_option("device", kDefaultDevice); }
ArgumentSpec break_on_sync_tile() { return repeatable_option("break_on_sync_tile").hide(); }

// The strings passed to the reader are the spec names declared for kernel-compile in make_table.
// name is optional, and flags collects the trailing arguments as text.
Command kernel_compile(const ArgumentReader& r) {
  return KernelCompile{
      .source = r.one("source", to_path),
      .output_directory = r.one("output_directory", to_path),
      .name = r.optional("name", to_text),
      .sdk = r.one("sdk", to_path),
      .flags = r.list("flags", to_text),
  };
}

Command object_inspect(const ArgumentReader& r) {
  return ObjectInspect{.object = r.one("object", to_path)};
}

Command object_link(const ArgumentReader& r) {
  // base is read by to_address, so its default text "0x4c000" is taken as hexadecimal, 311296.
  // Each symbol is a NAME=VALUE pair whose value is read by parse_u32.
  return ObjectLink{
      .objects = r.list("objects", to_path),
      .output = r.one("output", to_path),
      .base = r.one("base", to_address),
      .entry = r.one("entry", to_text),
      .symbol = r.list("symbol", to_symbol),
  };
}

Command exchange_plan(const ArgumentReader& r) {
  // to_ranged caps sender and receiver at 65535 and count at 4294967295. output is optional here,
  // unlike the subcommands that use output().
  return ExchangePlan{
      .sender = r.one("sender", to_u16),
      .receiver = r.one("receiver", to_u16),
      .count = r.one("count", to_u32),
      .output = r.optional("output", to_path),
  };
}

Command encoder_plan(const ArgumentReader& r) {
  // tiles defaults to the text "64" and is range-checked as a u16.
  return EncoderPlan{.output = r.one("output", to_path), .tiles = r.one("tiles", to_u16)};
}

// The spec of encoder-reference lists no arguments, so there is nothing to read.
Command encoder_reference(const ArgumentReader&) { return EncoderReference{}; }

Command package_inspect(const ArgumentReader& r) {
  return PackageInspect{.package = r.one("package", to_path)};
}

Command profile_inspect(const ArgumentReader& r) {
  return ProfileInspect{.profile = r.one("profile", to_path)};
}

Command profile_render(const ArgumentReader& r) {
  return ProfileRender{.profile = r.one("profile", to_path), .output = r.one("output", to_path)};
}

Command memory_inspect(const ArgumentReader& r) {
  // Each tile value is range-checked as a u16.
  return MemoryInspect{.profile = r.one("profile", to_path), .tile = r.list("tile", to_u16)};
}

Command package_extract_tile(const ArgumentReader& r) {
  return PackageExtractTile{
      .package = r.one("package", to_path),
      .physical_tile = r.one("physical_tile", to_u32),
      .output = r.one("output", to_path),
  };
}

Command package_import_zuvimg(const ArgumentReader& r) {
  return PackageImportZuvimg{
      .image = r.one("image", to_path),
      .manifest = r.one("manifest", to_path),
      .output = r.one("output", to_path),
  };
}

Command package_elf_directory(const ArgumentReader& r) {
  // external_syncs defaults to "1" and is read as a decimal u32.
  return PackageElfDirectory{
      .directory = r.one("directory", to_path),
      .output = r.one("output", to_path),
      .external_syncs = r.one("external_syncs", to_u32),
  };
}

Command device_probe(const ArgumentReader& r) {
  // The device is kept as UTF-8 text rather than a Path; when it is not typed, it defaults to
  // kDefaultDevice.
  return DeviceProbe{.device = r.one("device", to_text)};
}

Command load(const ArgumentReader& r) {
  // final_mark defaults to "0" and is decimal only, unlike the address fields that accept "0x".
  return Load{
      .package = r.one("package", to_path),
      .bootloader = r.one("bootloader", to_path),
      .configuration = r.one("configuration", to_path),
      .final_mark = r.one("final_mark", to_u32),
      .entry = r.optional("entry", to_text),
      .break_on_sync_tile = r.list("break_on_sync_tile", to_u16),
      .device = r.one("device", to_text),
  };
}

Command run_diagnostic(const ArgumentReader& r) {
  // binding is a positional read as text, and each slice is a decimal 64-bit size.
  return RunDiagnostic{
      .package = r.one("package", to_path),
      .bootloader = r.one("bootloader", to_path),
      .configuration = r.one("configuration", to_path),
      .binding = r.one("binding", to_text),
      .slice = r.list("slice", to_size),
      .break_on_sync_tile = r.list("break_on_sync_tile", to_u16),
      .device = r.one("device", to_text),
  };
}

Command run_output(const ArgumentReader& r) {
  // page_offset uses to_address, so its default "0x40" is 64. page_size ("4096") and size ("4")
  // are decimal through to_size.
  return RunOutput{
      .package = r.one("package", to_path),
      .bootloader = r.one("bootloader", to_path),
      .configuration = r.one("configuration", to_path),
      .output = r.one("output", to_path),
      .page_size = r.one("page_size", to_size),
      .page_offset = r.one("page_offset", to_address),
      .size = r.one("size", to_size),
      .entry = r.optional("entry", to_text),
      .device = r.one("device", to_text),
  };
}

Command host_run(const ArgumentReader& r) {
  // input and output are lists of NAME=PATH pairs, and calls collects the trailing positional list
  // as text.
  return HostRun{
      .package = r.one("package", to_path),
      .bootloader = r.one("bootloader", to_path),
      .configuration = r.one("configuration", to_path),
      .device = r.one("device", to_text),
      .input = r.list("input", to_named_path),
      .output = r.list("output", to_named_path),
      .calls = r.list("calls", to_text),
  };
}

// Each entry pairs a spec, meaning the subcommand name and its argument specs, with the builder
// above that reads those same names.
std::vector<CommandEntry> make_table() {
  return {
      {{"kernel-compile",
        {positional("source"), positional("output_directory"), optional_option("name"),
         required_option("sdk").from_env("KESTRO_SDK_ENABLED"), trailing("flags")}},
       kernel_compile},
      {{"object-inspect", {positional("object")}}, object_inspect},
      {{"object-link",
        {positional_list("objects"), output(), defaulted_option("base", "0x4c000"),
         required_option("entry"), repeatable_option("symbol")}},
       object_link},
      {{"exchange-plan",
        {positional("sender"), positional("receiver"), positional("count"),
         optional_option("output").with_short_o()}},
       exchange_plan},
      {{"encoder-plan", {output(), defaulted_option("tiles", "64")}}, encoder_plan},
      {{"encoder-reference", {}}, encoder_reference},
      {{"package-inspect", {positional("package")}}, package_inspect},
      {{"profile-inspect", {positional("profile")}}, profile_inspect},
      {{"profile-render", {positional("profile"), output()}}, profile_render},
      {{"memory-inspect", {positional("profile"), repeatable_option("tile")}}, memory_inspect},
      {{"package-extract-tile", {positional("package"), positional("physical_tile"), output()}},
       package_extract_tile},
      {{"package-import-zuvimg", {positional("image"), positional("manifest"), output()}},
       package_import_zuvimg},
      {{"package-elf-directory",
        {positional("directory"), output(), defaulted_option("external_syncs", "1")}},
       package_elf_directory},
      {{"device-probe", {device()}}, device_probe},
      {{"load",
        {positional("package"), positional("bootloader"), positional("configuration"),
         defaulted_option("final_mark", "0"), optional_option("entry"), break_on_sync_tile(),
         device()}},
       load},
      {{"run-diagnostic",
        {positional("package"), positional("bootloader"), positional("configuration"),
         positional("binding"), repeatable_option("slice"), break_on_sync_tile(), device()}},
       run_diagnostic},
      {{"run-output",
        {positional("package"), positional("bootloader"), positional("configuration"), output(),
         defaulted_option("page_size", "4096"), defaulted_option("page_offset", "0x40"),
         defaulted_option("size", "4"), optional_option("entry"), device()}},
       run_output},
      {{"host-run",
        {positional("package"), positional("bootloader"), positional("configuration"), device(),
         repeatable_option("input"), repeatable_option("output"), positional_list("calls")}},
       host_run},
  };
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
  // The local static is built on the first call. Later calls return the same vector, so pointers
  // from find_command stay valid for the rest of the program.
  static const std::vector<CommandEntry> table = make_table();
  return table;
}

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : command_table()) {
    // This is a linear scan with an exact, case-sensitive comparison; if two entries shared a
    // name, the first would win.
    if (entry.spec.name == name) return &entry;
  }
  // An unknown name yields null, which the caller has to check before calling build.
  return nullptr;
}

}  // namespace zuv::cli
