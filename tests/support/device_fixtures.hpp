#pragma once
// Inputs of device runs, written in code: bootloader ELF files,
// configuration images and applications the loader accepts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "zuv/package/application.hpp"

namespace zuv::testing {

// The `bytes` bytes of a bootloader of a fixed pattern (word i is
// 0xB0070000 + i), and an ELF file whose one load segment at the bootloader
// address holds them.
std::vector<std::uint8_t> bootloader_image(std::size_t bytes = 4096);
std::vector<std::uint8_t> bootloader_elf(std::size_t bytes = 4096);

// A configuration image ("ZUVCFG1") with these (offset, value) writes.
std::vector<std::uint8_t> configuration_image(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& writes = {});

struct LoaderApplicationSpec {
  std::uint32_t tiles = 64;
  // Bytes each tile's image takes from the image address 0x4C010: a data
  // segment, and its last `zero_bytes` as a segment without file bytes.
  std::size_t image_bytes = 2048;
  std::size_t zero_bytes = 256;
  // false: every tile shares one blob (large loads stay small in memory).
  bool distinct_images = true;
};

// An application the loader accepts: tile i of the list is physical tile
// tiles - 1 - i (so list order and physical order differ), with a pattern
// of its own; one entry point "main" (command 7, no external syncs).
package::Application loader_application(const LoaderApplicationSpec& spec = {});

// Writes `app` as a package file.
void write_package_file(const std::filesystem::path& path, const package::Application& app);

}  // namespace zuv::testing
