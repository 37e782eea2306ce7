#pragma once
// The inputs of the whole-command benchmark, written once into a folder and
// reused by later runs: 1,472 distinct code-like tile images of 624 KiB as a
// per-tile ELF directory and as a legacy image with a host manifest, and a
// full-card profile.
#include <cstdint>
#include <filesystem>

namespace zuv::bench {

inline constexpr std::uint32_t kCommandTiles = 1472;
// Each ELF tile image fills tile memory from the loader's image address.
inline constexpr std::uint32_t kElfImageAddress = 0x4C010;
inline constexpr std::uint32_t kElfImageBytes = 0xE8000 - kElfImageAddress;

struct CommandFixtures {
  std::filesystem::path elf_directory;  // t_0.elf ... t_1471.elf
  std::filesystem::path legacy_image;
  std::filesystem::path host_manifest;
  std::filesystem::path profile;
};

// The fixtures under `folder`, writing those that are missing.
CommandFixtures command_fixtures(const std::filesystem::path& folder);

}  // namespace zuv::bench
