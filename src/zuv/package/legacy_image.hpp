#pragma once
// Import of legacy "ZUVIMG1" tile images: one template memory image shared by
// every tile, plus a list of byte patches per tile that turns the template into
// that tile's image, each guarded by a CRC-32.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zuv/package/application.hpp"

namespace zuv::package {

// Little-endian reads from a legacy image; a read past the end of the bytes
// fails with "truncated legacy ZUVIMG".
std::uint32_t legacy_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset);
std::uint64_t legacy_u64(std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Builds a validated application with one tile image (physical tile = index)
// per tile of the legacy image held in `bytes`, one blob per distinct image.
// The blobs keep only their encoded forms (see BlobEncoder): the application
// is made to be written as a package, and its images read back from there.
// Throws PackageError: Invalid for every format, checksum and validation
// failure, Io when memory for the images cannot be had.
Application import_zuvimg(std::span<const std::uint8_t> bytes);

}  // namespace zuv::package
