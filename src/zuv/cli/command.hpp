/*
 * Defines the value each subcommand is parsed into, and the Command variant that holds exactly one
 * of them. The binding code builds a subcommand with C command{} and then assigns or appends one
 * parsed value per text it receives. The member initializers here are therefore what a field keeps
 * when its argument gets no text. Variant order matters: command_name indexes the command table
 * with command.index(). Each struct defaults operator==, so whole parsed command lines can be
 * compared member by member.
 */
#pragma once
// The parsed command line: one variant per subcommand, in the fixed order of
// the command table, each holding its arguments in declaration order.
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

// A name paired with a 32-bit value; to_symbol checks the whole text for UTF-8 before parse_symbol
// splits it.
struct SymbolPair {
  std::string name;
  std::uint32_t value = 0;
  bool operator==(const SymbolPair&) const = default;
};

// to_named_path checks only the name part for UTF-8, so the path may hold any bytes.
struct NamedPath {
  std::string name;
  Path path;
  bool operator==(const NamedPath&) const = default;
};

struct KernelCompile {
  Path source;
  Path output_directory;
  std::optional<std::string> name;
  Path sdk;
  std::vector<std::string> flags;
  bool operator==(const KernelCompile&) const = default;
};

struct ObjectInspect {
  Path object;
  bool operator==(const ObjectInspect&) const = default;
};

// objects and symbol are vectors, so each text adds one element in command-line order rather than
// replacing the previous one.
struct ObjectLink {
  std::vector<Path> objects;
  Path output;
  std::uint32_t base = 0x4c000;
  std::string entry;
  std::vector<SymbolPair> symbol;
  bool operator==(const ObjectLink&) const = default;
};

// output stays std::nullopt unless a text is given, since only a received text assigns it.
struct ExchangePlan {
  std::uint16_t sender = 0;
  std::uint16_t receiver = 0;
  std::uint32_t count = 0;
  std::optional<Path> output;
  bool operator==(const ExchangePlan&) const = default;
};

struct EncoderPlan {
  Path output;
  std::uint16_t tiles = 64;
  bool operator==(const EncoderPlan&) const = default;
};

// Carries no arguments, so any two instances compare equal and only its variant index
// distinguishes it.
struct EncoderReference {
  bool operator==(const EncoderReference&) const = default;
};

struct PackageInspect {
  Path package;
  bool operator==(const PackageInspect&) const = default;
};

struct ProfileInspect {
  Path profile;
  bool operator==(const ProfileInspect&) const = default;
};

struct ProfileRender {
  Path profile;
  Path output;
  bool operator==(const ProfileRender&) const = default;
};

struct MemoryInspect {
  Path profile;
  std::vector<std::uint16_t> tile;
  bool operator==(const MemoryInspect&) const = default;
};

struct PackageExtractTile {
  Path package;
  std::uint32_t physical_tile = 0;
  Path output;
  bool operator==(const PackageExtractTile&) const = default;
};

struct PackageImportZuvimg {
  Path image;
  Path manifest;
  Path output;
  bool operator==(const PackageImportZuvimg&) const = default;
};

struct PackageElfDirectory {
  Path directory;
  Path output;
  std::uint32_t external_syncs = 1;
  bool operator==(const PackageElfDirectory&) const = default;
};

struct DeviceProbe {
  std::string device = "/dev/zuv0";
  bool operator==(const DeviceProbe&) const = default;
};

struct Load {
  Path package;
  Path bootloader;
  Path configuration;
  std::uint32_t final_mark = 0;
  std::optional<std::string> entry;
  std::vector<std::uint16_t> break_on_sync_tile;
  std::string device = "/dev/zuv0";
  bool operator==(const Load&) const = default;
};

// slice and break_on_sync_tile collect every value given; a single-valued field such as binding
// that receives several texts keeps the last one assigned.
struct RunDiagnostic {
  Path package;
  Path bootloader;
  Path configuration;
  std::string binding;
  std::vector<std::uint64_t> slice;
  std::vector<std::uint16_t> break_on_sync_tile;
  std::string device = "/dev/zuv0";
  bool operator==(const RunDiagnostic&) const = default;
};

struct RunOutput {
  Path package;
  Path bootloader;
  Path configuration;
  Path output;
  std::uint64_t page_size = 4096;
  std::uint32_t page_offset = 0x40;
  std::uint64_t size = 4;
  std::optional<std::string> entry;
  std::string device = "/dev/zuv0";
  bool operator==(const RunOutput&) const = default;
};

struct HostRun {
  Path package;
  Path bootloader;
  Path configuration;
  std::string device = "/dev/zuv0";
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

// Wraps the variant so that the result of parsing has a single named field.
struct Arguments {
  Command command;
  bool operator==(const Arguments&) const = default;
};

// The kebab-case subcommand name, as typed on the command line.
std::string_view command_name(const Command& command);

}  // namespace zuv::cli
