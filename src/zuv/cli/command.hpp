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

struct SymbolPair {
  std::string name;
  std::uint32_t value = 0;
  bool operator==(const SymbolPair&) const = default;
};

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
};

struct ObjectInspect {
  Path object;
};

struct ObjectLink {
  std::vector<Path> objects;
  Path output;
  std::uint32_t base = 0x4c000;
  std::string entry;
  std::vector<SymbolPair> symbol;
};

struct ExchangePlan {
  std::uint16_t sender = 0;
  std::uint16_t receiver = 0;
  std::uint32_t count = 0;
  std::optional<Path> output;
};

struct EncoderPlan {
  Path output;
  std::uint16_t tiles = 64;
};

struct EncoderReference {};

struct PackageInspect {
  Path package;
};

struct ProfileInspect {
  Path profile;
};

struct ProfileRender {
  Path profile;
  Path output;
};

struct MemoryInspect {
  Path profile;
  std::vector<std::uint16_t> tile;
};

struct PackageExtractTile {
  Path package;
  std::uint32_t physical_tile = 0;
  Path output;
};

struct PackageImportZuvimg {
  Path image;
  Path manifest;
  Path output;
};

struct PackageElfDirectory {
  Path directory;
  Path output;
  std::uint32_t external_syncs = 1;
};

struct DeviceProbe {
  std::string device = "/dev/zuv0";
};

struct Load {
  Path package;
  Path bootloader;
  Path configuration;
  std::uint32_t final_mark = 0;
  std::optional<std::string> entry;
  std::vector<std::uint16_t> break_on_sync_tile;
  std::string device = "/dev/zuv0";
};

struct RunDiagnostic {
  Path package;
  Path bootloader;
  Path configuration;
  std::string binding;
  std::vector<std::uint64_t> slice;
  std::vector<std::uint16_t> break_on_sync_tile;
  std::string device = "/dev/zuv0";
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
};

struct HostRun {
  Path package;
  Path bootloader;
  Path configuration;
  std::string device = "/dev/zuv0";
  std::vector<NamedPath> input;
  std::vector<NamedPath> output;
  std::vector<std::string> calls;
};

using Command =
    std::variant<KernelCompile, ObjectInspect, ObjectLink, ExchangePlan, EncoderPlan,
                 EncoderReference, PackageInspect, ProfileInspect, ProfileRender, MemoryInspect,
                 PackageExtractTile, PackageImportZuvimg, PackageElfDirectory, DeviceProbe, Load,
                 RunDiagnostic, RunOutput, HostRun>;

struct Arguments {
  Command command;
};

// The kebab-case subcommand name, as typed on the command line.
std::string_view command_name(const Command& command);

}  // namespace zuv::cli
