// Writes the example inputs of the README's walk-through into one directory:
//
//   scale.o, coefficients.o   kernel objects for object-inspect and object-link
//   elf-directory/t_N.elf     one ELF file per physical tile, for package-elf-directory
//   legacy.zuvimg             a legacy tile image, for package-import-zuvimg,
//   host.manifest             with the host manifest that goes with it
//   profile.bin               a profile of 16 tiles, for profile-inspect and profile-render
//   memory.bin                a memory profile of 4 tiles, for memory-inspect
//
// Every file is made by the same writers the tests use; the contents are made
// up but well formed. Usage: zuv-example-inputs DIRECTORY (or -h, --help).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "package/profile_writers.hpp"
#include "support/elf_writer.hpp"
#include "support/zuvimg_writer.hpp"
#include "zuv/common/error.hpp"
#include "zuv/common/little_endian.hpp"
#include "zuv/exchange/topology.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using zuv::testing::ElfWriter;

constexpr std::uint32_t kTileMemoryBase = 0x4C000;
constexpr std::uint32_t kClockHz = 1330000000;

void write_file(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}
void write_file(const fs::path& path, const Bytes& bytes) {
  write_file(path, bytes.data(), bytes.size());
}
void write_file(const fs::path& path, const std::string& text) {
  write_file(path, text.data(), text.size());
}

// 32-bit little-endian words as bytes.
Bytes words(std::initializer_list<std::uint32_t> values) {
  Bytes bytes;
  for (std::uint32_t v : values) zuv::append_le(bytes, v);
  return bytes;
}

// "scale" (.text, 16 bytes) holds the addresses of the external "gain" and of
// "coefficients", which coefficients.o defines (.data, four floats).
void write_kernel_objects(const fs::path& dir) {
  ElfWriter scale;
  const auto text =
      scale.add_section(zuv::testing::text_section(words({0x10000001, 0, 0, 0x20000002})));
  scale.add_symbol({.name = "scale.cpp", .binding = 0, .type = 4, .shndx = 0xFFF1});
  scale.add_symbol(
      {.name = "scale", .size = 16, .type = 2, .shndx = static_cast<std::uint16_t>(text)});
  const auto gain = scale.add_symbol({.name = "gain"});
  const auto coefficients = scale.add_symbol({.name = "coefficients"});
  scale.add_relocations(text, {{.offset = 4, .type = 4, .symbol = gain},
                               {.offset = 8, .type = 4, .symbol = coefficients}});
  write_file(dir / "scale.o", scale.build());

  ElfWriter data;
  const auto section =
      data.add_section({.name = ".data",
                        .flags = zuv::testing::kDataFlags,
                        .addralign = 16,
                        .data = words({0x3F800000, 0x40000000, 0x40400000, 0x40800000})});
  data.add_symbol({.name = "coefficients",
                   .size = 16,
                   .type = 1,
                   .shndx = static_cast<std::uint16_t>(section)});
  write_file(dir / "coefficients.o", data.build());
}

// One executable ELF file per physical tile: the same code on every tile, a
// data word that differs among groups of tiles, and an uninitialised buffer
// (no file bytes, so the package leaves it out).
void write_elf_directory(const fs::path& dir) {
  fs::create_directories(dir);
  const std::size_t tiles = zuv::exchange::Topology::r480().tile_count();
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    ElfWriter elf;
    elf.file_type = 2;  // ET_EXEC
    elf.entry = kTileMemoryBase + 0x10;
    elf.add_segment(
        {.vaddr = kTileMemoryBase + 0x10, .data = words({0x10000001, 0x30000003, 0x40000004, 0})});
    elf.add_segment({.vaddr = 0x60000, .data = words({tile % 8})});
    elf.add_segment({.vaddr = 0x70000, .memsz = 0x1000});
    write_file(dir / ("t_" + std::to_string(tile) + ".elf"), elf.build());
  }
}

// A legacy image of every tile of the card: a 4 KiB template, and each tile's
// own number patched in at 0x100. It is linked at 0x4c010, where the loader
// puts every tile image, so that the package imported from it loads on the
// card; the entry point lies 0x40 bytes into the image.
void write_legacy_image(const fs::path& dir) {
  zuv::testing::ZuvimgWriter image;
  image.linked_base_address = kTileMemoryBase + 0x10;
  image.entry_point = image.linked_base_address + 0x40;
  image.image_template.resize(4096);
  for (std::size_t i = 0; i < image.image_template.size(); ++i) {
    image.image_template[i] = static_cast<std::uint8_t>(i * 7);
  }
  const std::size_t tiles = zuv::exchange::Topology::r480().tile_count();
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    image.tiles.push_back({.patches = {{0x100, words({tile})}}});
  }
  write_file(dir / "legacy.zuvimg", image.build());

  write_file(dir / "host.manifest",
             "# Host side of the example image: two pages, attached in order; the\n"
             "# command word sits at the start of page 1.\n"
             "ZUV-HOST-EXCHANGE 1\n"
             "startup-mark 5\n"
             "page 0 4096\n"
             "page 1 4096\n"
             "attach 0\n"
             "attach 1\n"
             "command 1 0\n"
             "\n"
             "# forward: 256 bytes in from the input file, 256 bytes out, two phases.\n"
             "call forward 1 2\n"
             "input forward 0 0 0 256\n"
             "output forward 0 256 0 256\n"
             "\n"
             "# reset: no data, one phase.\n"
             "call reset 2 1\n");
}

// Phases of an encoder layer as a profiling tool might record them on 16
// tiles: an exchange step before each compute step, times varying by tile.
void write_profile(const fs::path& dir) {
  struct Stage {
    const char* operation;
    const char* kernel;
    const char* shape;
    std::uint32_t cycles;
  };
  const Stage stages[] = {
      {"encoder.qkv_projection", "matmul_f32", "32x192", 5200},
      {"encoder.attention_scores", "matmul_f32", "4x32x32", 2100},
      {"encoder.softmax", "softmax_f32", "4x32x32", 900},
      {"encoder.attention_context", "matmul_f32", "32x64", 2000},
      {"encoder.output_projection", "matmul_f32", "32x64", 1800},
      {"encoder.layer_norm", "layernorm_f32", "32x64", 700},
      {"encoder.ffn_up", "matmul_f32", "32x256", 6900},
      {"encoder.gelu", "gelu_f32", "32x256", 1100},
      {"encoder.ffn_down", "matmul_f32", "32x64", 6800},
  };
  zuv::package::ProfileReport report;
  report.clock_hz = kClockHz;
  const zuv::exchange::Topology topology = zuv::exchange::Topology::r480();
  for (std::uint16_t logical = 0; logical < 16; ++logical) {
    zuv::package::TileProfile& tile = report.tiles.emplace_back();
    tile.physical_tile = topology.physical(logical);
    std::uint32_t cycle = 1000 + 13u * logical;
    std::uint32_t index = 0;
    std::uint32_t phase = 0;
    for (const Stage& stage : stages) {
      const auto add = [&](zuv::package::ProfileStepKind kind, const char* operation,
                           const char* kernel, std::uint32_t epoch, std::uint32_t cycles) {
        zuv::package::CycleSample& sample = tile.samples.emplace_back();
        sample.step = {.local_index = index++,
                       .phase = phase,
                       .epoch = epoch,
                       .operation = operation,
                       .kind = kind,
                       .kernel = kernel,
                       .metadata = {{"shape", stage.shape}}};
        sample.start_cycle = cycle;
        cycle += cycles;
        sample.end_cycle = cycle;
        cycle += 20;
      };
      // Two exchange epochs bring the operands, then the tile computes.
      for (std::uint32_t epoch = 0; epoch < 2; ++epoch) {
        add(zuv::package::ProfileStepKind::Exchange, stage.operation, "", epoch,
            300 + 40 * ((logical + epoch) % 3));
      }
      ++phase;
      add(zuv::package::ProfileStepKind::Compute, stage.operation, stage.kernel, 0,
          stage.cycles + 97 * ((logical * 5 + phase) % 7));
      ++phase;
    }
  }
  write_file(dir / "profile.bin", zuv::testing::profile_file(report));
}

// Four tiles' memory: weights live for the whole run, activations and an
// exchange buffer for some phases.
void write_memory_profile(const fs::path& dir) {
  namespace mp = zuv::package::memory_profile;
  mp::MemoryProfile profile;
  profile.memory_base = kTileMemoryBase;
  profile.memory_size = 0x9C000;
  const zuv::exchange::Topology topology = zuv::exchange::Topology::r480();
  for (std::uint16_t logical = 0; logical < 4; ++logical) {
    mp::TileMemory& tile = profile.tiles.emplace_back();
    tile.logical_tile = logical;
    tile.physical_tile = topology.physical(logical);
    tile.regions = {
        {.address = 0x4C000,
         .size = 0x4000,
         .category = "code",
         .name = "encoder kernels",
         .tensor = std::nullopt,
         .live_from = 0,
         .live_until = mp::kLiveToEnd},
        {.address = 0x50000,
         .size = 0x3000,
         .category = "weight",
         .name = "ffn_up.weight",
         .tensor = 7,
         .live_from = 0,
         .live_until = mp::kLiveToEnd},
        {.address = 0x53000,
         .size = 0x800,
         .category = "activation",
         .name = "attention.scores",
         .tensor = 12,
         .live_from = 3,
         .live_until = 6},
        {.address = 0x53800,
         .size = 0x400,
         .category = "exchange",
         .name = "halo \"in\"",
         .tensor = std::nullopt,
         .live_from = 2,
         .live_until = 4},
    };
  }
  write_file(dir / "memory.bin", zuv::testing::memory_profile_file(profile));
}

// The command line: one DIRECTORY, or -h or --help for the usage. Anything
// else is refused the way zuv-cli refuses a command line: the reason and the
// usage on standard error, status 2. Returns the directory, or the status to
// end with.
std::variant<fs::path, int> read_command_line(const std::vector<std::string>& args) {
  constexpr const char* kUsage = "Usage: zuv-example-inputs <DIRECTORY>\n";
  const auto asks_help = [](const std::string& a) { return a == "-h" || a == "--help"; };
  if (std::ranges::any_of(args, asks_help)) {
    std::cout << "Writes the example inputs of the README's walk-through into DIRECTORY.\n\n"
              << kUsage;
    return 0;
  }
  // An option it does not know is not taken for a directory name.
  const auto option =
      std::ranges::find_if(args, [](const std::string& a) { return a.starts_with("-"); });
  std::string reason;
  if (option != args.end()) {
    reason = "unexpected argument '" + *option + "' found";
  } else if (args.empty()) {
    reason = "the following required arguments were not provided:\n  <DIRECTORY>";
  } else if (args.size() > 1) {
    reason = "unexpected argument '" + args[1] + "' found";
  } else {
    return fs::path(args[0]);
  }
  std::cerr << "error: " << reason << "\n\n" << kUsage << "\nFor more information, try '--help'.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto command_line = read_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (const int* status = std::get_if<int>(&command_line)) return *status;
  const fs::path& dir = std::get<fs::path>(command_line);
  try {
    fs::create_directories(dir);
    write_kernel_objects(dir);
    write_elf_directory(dir / "elf-directory");
    write_legacy_image(dir);
    write_profile(dir);
    write_memory_profile(dir);
    std::cout << "example inputs written to " << dir.string() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "zuv-example-inputs: " << zuv::message_of(e) << "\n";
    return 1;
  }
  return 0;
}
