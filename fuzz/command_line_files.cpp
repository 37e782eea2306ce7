/*
 * Supplies the command-line fuzzer's fixed material: the input files placed in its scratch
 * directory, one ELF per r480 tile for the tile directory, seed command lines and a dictionary.
 * Seeds and dictionary words use the fuzzer's input format, with one argument per line and
 * "$NAME=VALUE" lines setting environment variables, and they refer to the files by the names
 * given here.
 */
#include "command_line_files.hpp"

#include <fmt/format.h>

#include "support/device_fixtures.hpp"
#include "support/elf_fixtures.hpp"
#include "support/elf_writer.hpp"
#include "zuv/cli/command_line/command_table.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::fuzz {
namespace {

// Copies the characters as bytes, without a terminator, for text inputs such as the host manifest.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A tile program: one load segment in tile memory; tiles above 3 share one.
Bytes tile_elf(std::uint32_t tile) {
  testing::ElfWriter writer;
  writer.file_type = 2;  // ET_EXEC
  writer.entry = 0x4C010;
  // Tiles 0 to 3 get fill bytes 1 to 4, and every later tile gets byte 0, so from tile 4 on the
  // segment contents are the same.
  const std::uint8_t pattern = static_cast<std::uint8_t>(tile < 4 ? tile + 1 : 0);
  // Only 16 of the segment's 32 bytes come from the file; the other 16 have no file bytes.
  writer.add_segment({.vaddr = 0x4C010, .memsz = 32, .data = Bytes(16, pattern)});
  writer.add_segment({.vaddr = 0x4C000, .data = Bytes(4, 0xFF)});  // below the kept range
  return writer.build();
}

}  // namespace

std::vector<NamedFile> command_line_files() {
  // The names are plain file names that the seeds pass as arguments, since the fuzzer refuses any
  // argument that holds a slash.
  return {{"app.zpkg", device_package()},
          {"sample.zpkg", sample_package()},
          {"image.zuvimg", legacy_image()},
          {"host.manifest", bytes_of(host_manifest())},
          {"profile.bin", profile()},
          {"memory.bin", memory_profile()},
          {"kernel.o", testing::kernel_object()},
          {"start.o", linkable_object()},
          {"boot.elf", testing::bootloader_elf(1024)},
          {"card.cfg", testing::configuration_image({{0x2000, 7}, {0x302C, 1}})},
          {"in.bin", Bytes(32, 0x11)}};
}

std::vector<NamedFile> tile_directory_files() {
  std::vector<NamedFile> files;
  // Writes one file per tile of the r480 topology, named t_0.elf upward.
  const std::size_t tiles = exchange::Topology::r480().tile_count();
  for (std::uint32_t tile = 0; tile < tiles; ++tile) {
    files.push_back({fmt::format("t_{}.elf", tile), tile_elf(tile)});
  }
  return files;
}

std::vector<Seed> command_line_seeds() {
  // An empty text gives a run with only the program name, and a final line break ends the last
  // argument rather than adding an empty one.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"no_arguments", ""},
      {"help", "help\nload\n"},
      {"version", "--version\n"},
      {"object_inspect", "object-inspect\nkernel.o\n"},
      {"object_link",
       "object-link\nstart.o\n-o\nimage.bin\n--entry\nstart\n--symbol\nexternal=0x4c100\n"},
      {"object_link_base",
       "object-link\nkernel.o\nstart.o\n--base\n0x4c004\n--entry\nstart\n-o\nimage.bin\n--symbol\nhelper=9\n"},
      {"exchange_plan", "exchange-plan\n0\n5\n16\n"},
      {"exchange_plan_file", "exchange-plan\n3\n900\n64\n-o\nplan.txt\n"},
      {"encoder_plan", "encoder-plan\n-o\nplan.json\n--tiles\n16\n"},
      {"package_inspect", "package-inspect\nsample.zpkg\n"},
      {"profile_inspect", "$ZUV_LOG_FORMAT=json\nprofile-inspect\nprofile.bin\n"},
      {"profile_render", "profile-render\nprofile.bin\n-o\nprofile.html\n"},
      {"memory_inspect", "memory-inspect\nmemory.bin\n--tile\n4\n--tile\n1\n"},
      {"extract_tile", "package-extract-tile\napp.zpkg\n2\n-o\ntile.bin\n"},
      {"import_zuvimg", "package-import-zuvimg\nimage.zuvimg\nhost.manifest\n-o\nimported.zpkg\n"},
      {"elf_directory", "package-elf-directory\ntiles\n-o\ntiles.zpkg\n--external-syncs\n2\n"},
      {"device_probe", "device-probe\n"},
      {"load",
       "$ZUV_LOG=trace\nload\napp.zpkg\nboot.elf\ncard.cfg\n--final-mark\n3\n--entry\nmain\n"},
      {"run_diagnostic",
       "run-diagnostic\napp.zpkg\nboot.elf\ncard.cfg\nresult\n--slice\n1\n--slice\n0\n"},
      {"run_output",
       "run-output\napp.zpkg\nboot.elf\ncard.cfg\n-o\noutput.bin\n--size\n8\n--page-offset\n0x10\n"},
      {"host_run",
       "host-run\napp.zpkg\nboot.elf\ncard.cfg\n--input\nscale=in.bin\n--output\nscale=out.bin\n--output\n"
       "count=count.bin\nscale\ncount\nping\n"},
  };
  std::vector<Seed> seeds;
  for (const auto& [name, text] : lines) seeds.push_back({name, bytes_of(text)});
  return seeds;
}

std::vector<std::string> command_line_dictionary() {
  std::vector<std::string> words = {
      "help",           "-h",          "--help", "-V",
      "--version",      "--",          "-o",     "$ZUV_LOG_FORMAT=json",
      "$ZUV_LOG=trace", "$NO_COLOR=1", "main",   "result",
      "completion",     "scale",       "count",  "ping",
      kTileDirectory};
  // Adds each subcommand name and the long name of each option it takes, so the fuzzer can splice
  // valid options into lines.
  for (const auto& entry : cli::command_table()) {
    words.emplace_back(entry.spec.name);
    for (const auto& argument : entry.spec.arguments) {
      if (!argument.is_positional()) words.push_back(argument.long_name());
    }
  }
  for (const auto& file : command_line_files()) words.push_back(file.name);
  // Surrounding each word with line breaks makes an inserted word stand as an argument of its own
  // instead of joining its neighbours.
  for (std::string& word : words) word = "\n" + word + "\n";
  return words;
}

}  // namespace zuv::fuzz
