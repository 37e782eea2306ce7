/*
 * Creates the whole-command benchmark's input files under one folder, writing only those that are
 * missing, so later runs reuse them. Every file goes through write_file, which writes a .partial
 * sibling and then renames it over the final path. As a result, an existing path holds a fully
 * written file. The ELF directory is checked tile by tile, and the legacy image, host manifest and
 * profile are each checked as a whole file.
 */
#include "commands/command_fixtures.hpp"

#include <cstring>
#include <fstream>
#include <string>

#include "package/profile_writers.hpp"
#include "support/card_profile.hpp"
#include "support/code_like_image.hpp"
#include "support/elf_writer.hpp"
#include "support/zuvimg_writer.hpp"

namespace zuv::bench {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const void* data, std::size_t size) {
  const fs::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, path);  // a run stopped half way leaves no fixture behind
}

void write_elf_directory(const fs::path& folder) {
  fs::create_directories(folder);
  for (std::uint32_t tile = 0; tile < kCommandTiles; ++tile) {
    const fs::path path = folder / ("t_" + std::to_string(tile) + ".elf");
    // Tiles are skipped one by one, so an interrupted run resumes at the first missing tile.
    if (fs::exists(path)) continue;
    testing::ElfWriter elf;
    elf.file_type = 2;  // ET_EXEC
    elf.entry = kElfImageAddress;
    elf.add_segment({.vaddr = kElfImageAddress, .data = code_like_image(tile, kElfImageBytes)});
    const std::vector<std::uint8_t> bytes = elf.build();
    write_file(path, bytes.data(), bytes.size());
  }
}

// One shared code-like template; every tile patches 16 bytes of its own.
void write_legacy_image(const fs::path& path) {
  testing::ZuvimgWriter writer;
  // The template's first argument is 1472, which lies outside the 0 to 1471 passed for the ELF
  // tiles.
  writer.image_template = code_like_image(kCommandTiles, 0x9C000);
  for (std::uint32_t tile = 0; tile < kCommandTiles; ++tile) {
    // Each 16-byte patch is filled with tile * 13 truncated to a byte (for tile 20, 260 mod 256 =
    // 4), and then its first 4 bytes are overwritten with the tile number in host byte order.
    std::vector<std::uint8_t> id(16, static_cast<std::uint8_t>(tile * 13));
    std::memcpy(id.data(), &tile, sizeof tile);
    // Patches sit 64 bytes apart from offset 0x100, so tile 1471 writes at 0x100 + 0x16FC0 =
    // 0x170C0, well inside the 0x9C000-byte template.
    writer.tiles.push_back(testing::ZuvimgTile{{testing::ZuvimgPatch{0x100 + 64 * tile, id}}});
  }
  const std::vector<std::uint8_t> bytes = writer.build();
  write_file(path, bytes.data(), bytes.size());
}

void write_profile(const fs::path& path) {
  const std::string bytes = testing::profile_file(card_profile());
  write_file(path, bytes.data(), bytes.size());
}

}  // namespace

CommandFixtures command_fixtures(const fs::path& folder) {
  fs::create_directories(folder);
  CommandFixtures fixtures{folder / "elf", folder / "legacy.zuvimg", folder / "host.manifest",
                           folder / "card.profile"};
  // Called unconditionally because the function checks each tile file itself.
  write_elf_directory(fixtures.elf_directory);
  if (!fs::exists(fixtures.legacy_image)) write_legacy_image(fixtures.legacy_image);
  if (!fs::exists(fixtures.host_manifest)) {
    const std::string text = testing::host_manifest_text(package::HostExchange{});
    write_file(fixtures.host_manifest, text.data(), text.size());
  }
  if (!fs::exists(fixtures.profile)) write_profile(fixtures.profile);
  return fixtures;
}

}  // namespace zuv::bench
