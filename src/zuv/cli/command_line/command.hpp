/*
 * Holds one plain aggregate per subcommand, gathered into the Command variant that parsing returns
 * inside Arguments. The command table's build function fills each struct's fields from the texts
 * matched for its arguments. The zero and empty values written here are only what a struct holds
 * before that happens. Every struct defaults operator==, so two parsed command lines compare field
 * by field, and which variant alternative is held counts too. Each subcommand struct carries a
 * kName constant, and command_name reads it through std::visit.
 */
#pragma once
// The parsed command line: one variant per subcommand, each holding its
// arguments in declaration order and knowing the name it is typed as. The
// command table says how each field is read and what it defaults to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zuv::cli {

// A file-system path exactly as given on the command line (any bytes).
using Path = std::string;

// Pairs a name with a 32-bit number; this is the element type of ObjectLink::symbol, and to_symbol
// produces each element.
struct SymbolPair {
  std::string name;
  std::uint32_t value = 0;
  bool operator==(const SymbolPair&) const = default;
};

// Pairs a name with a path; this is the element type of HostRun's input and output lists, and
// to_named_path produces each element.
struct NamedPath {
  std::string name;
  Path path;
  bool operator==(const NamedPath&) const = default;
};

// name stays optional because its option has no default. sdk falls back to an environment
// variable. flags collects every token after "--".
struct KernelCompile {
  static constexpr std::string_view kName = "kernel-compile";
  Path source;
  Path output_directory;
  std::optional<std::string> name;
  Path sdk;
  std::vector<std::string> flags;
  bool operator==(const KernelCompile&) const = default;
};

struct ObjectInspect {
  static constexpr std::string_view kName = "object-inspect";
  Path object;
  bool operator==(const ObjectInspect&) const = default;
};

// objects takes every positional value. base falls back to a default text, which to_address parses
// like a typed value.
struct ObjectLink {
  static constexpr std::string_view kName = "object-link";
  std::vector<Path> objects;
  Path output;
  std::uint32_t base = 0;
  std::string entry;
  std::vector<SymbolPair> symbol;
  bool operator==(const ObjectLink&) const = default;
};

// sender, receiver and count are the positionals, in that order. output is optional here and is
// declared outside the shared output helper, yet still answers to -o.
struct ExchangePlan {
  static constexpr std::string_view kName = "exchange-plan";
  std::uint16_t sender = 0;
  std::uint16_t receiver = 0;
  std::uint32_t count = 0;
  std::optional<Path> output;
  bool operator==(const ExchangePlan&) const = default;
};

struct EncoderPlan {
  static constexpr std::string_view kName = "encoder-plan";
  Path output;
  std::uint16_t tiles = 0;
  bool operator==(const EncoderPlan&) const = default;
};

// Takes no arguments, so its table entry has an empty argument list, and any two values compare
// equal.
struct EncoderReference {
  static constexpr std::string_view kName = "encoder-reference";
  bool operator==(const EncoderReference&) const = default;
};

struct PackageInspect {
  static constexpr std::string_view kName = "package-inspect";
  Path package;
  bool operator==(const PackageInspect&) const = default;
};

struct ProfileInspect {
  static constexpr std::string_view kName = "profile-inspect";
  Path profile;
  bool operator==(const ProfileInspect&) const = default;
};

struct ProfileRender {
  static constexpr std::string_view kName = "profile-render";
  Path profile;
  Path output;
  bool operator==(const ProfileRender&) const = default;
};

// tile gathers each --tile value in command-line order, each one parsed as a 16-bit number.
struct MemoryInspect {
  static constexpr std::string_view kName = "memory-inspect";
  Path profile;
  std::vector<std::uint16_t> tile;
  bool operator==(const MemoryInspect&) const = default;
};

struct PackageExtractTile {
  static constexpr std::string_view kName = "package-extract-tile";
  Path package;
  std::uint32_t physical_tile = 0;
  Path output;
  bool operator==(const PackageExtractTile&) const = default;
};

struct PackageImportZuvimg {
  static constexpr std::string_view kName = "package-import-zuvimg";
  Path image;
  Path manifest;
  Path output;
  bool operator==(const PackageImportZuvimg&) const = default;
};

struct PackageElfDirectory {
  static constexpr std::string_view kName = "package-elf-directory";
  Path directory;
  Path output;
  std::uint32_t external_syncs = 0;
  bool operator==(const PackageElfDirectory&) const = default;
};

struct DeviceProbe {
  static constexpr std::string_view kName = "device-probe";
  std::string device;
  bool operator==(const DeviceProbe&) const = default;
};

// Load, RunDiagnostic, RunOutput and HostRun all start with package, bootloader and configuration,
// which the table places as their first three positionals.
struct Load {
  static constexpr std::string_view kName = "load";
  Path package;
  Path bootloader;
  Path configuration;
  std::uint32_t final_mark = 0;
  std::optional<std::string> entry;
  std::vector<std::uint16_t> break_on_sync_tile;
  std::string device;
  bool operator==(const Load&) const = default;
};

// binding is the fourth positional, after the three shared ones. slice holds every --slice value,
// parsed by to_size.
struct RunDiagnostic {
  static constexpr std::string_view kName = "run-diagnostic";
  Path package;
  Path bootloader;
  Path configuration;
  std::string binding;
  std::vector<std::uint64_t> slice;
  std::vector<std::uint16_t> break_on_sync_tile;
  std::string device;
  bool operator==(const RunDiagnostic&) const = default;
};

struct RunOutput {
  static constexpr std::string_view kName = "run-output";
  Path package;
  Path bootloader;
  Path configuration;
  Path output;
  std::uint64_t page_size = 0;
  std::uint32_t page_offset = 0;
  std::uint64_t size = 0;
  std::optional<std::string> entry;
  std::string device;
  bool operator==(const RunOutput&) const = default;
};

// calls takes the positional values that follow package, bootloader and configuration, in order.
struct HostRun {
  static constexpr std::string_view kName = "host-run";
  Path package;
  Path bootloader;
  Path configuration;
  std::string device;
  std::vector<NamedPath> input;
  std::vector<NamedPath> output;
  std::vector<std::string> calls;
  bool operator==(const HostRun&) const = default;
};

using Command =
    std::variant<KernelCompile, ObjectInspect, ObjectLink, ExchangePlan, EncoderPlan,
                 EncoderReference, PackageInspect, ProfileInspect, ProfileRender, MemoryInspect,
                 PackageExtractTile, PackageImportZuvimg, PackageElfDirectory, DeviceProbe, Load,
                 RunDiagnostic, RunOutput, HostRun>;

// Wraps the parsed Command. parse_command_line returns it only when matching and value parsing
// both succeed.
struct Arguments {
  Command command;
  bool operator==(const Arguments&) const = default;
};

// The kebab-case subcommand name, as typed on the command line.
inline std::string_view command_name(const Command& command) {
  // Every alternative declares kName, so the generic lambda compiles for each one and returns the
  // name of the alternative that is held.
  return std::visit([](const auto& variant) { return variant.kName; }, command);
}

}  // namespace zuv::cli
