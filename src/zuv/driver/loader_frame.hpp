#pragma once
// Loader frames: the 1024-byte units in which a tile image travels to the
// secondary bootloader. Little-endian:
//   0  frame index within the tile       4  physical tile
//   8  flags (kLastFrame on the last)    12 zero
//   16 992 payload bytes (zero after the image ends)
//   1008 sixteen bytes 0xFF
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zuv/package/application.hpp"

namespace zuv::driver {

inline constexpr std::size_t kFrameSize = 1024;
inline constexpr std::size_t kFramePayload = 992;
inline constexpr std::size_t kFramePayloadOffset = 16;
inline constexpr std::size_t kFrameTrailerOffset = 1008;
inline constexpr std::uint32_t kLastFrame = 0x08000000;

// Frames an image of `image_bytes` bytes takes.
constexpr std::uint64_t frame_count(std::uint64_t image_bytes) {
  return (image_bytes + kFramePayload - 1) / kFramePayload;
}

// Writes the frames of `image` into `out`, which must hold exactly
// frame_count(image.size()) frames; bytes the frames leave alone (payload
// after the image, the zero word) are written too.
void write_frames(std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                  std::span<std::byte> out);

// The same for an image of `length` bytes that holds the pieces' bytes (in
// ascending order, inside the image) and zeros elsewhere, written straight
// from the pieces: every byte of `out` is written once.
void write_frames(std::uint32_t physical_tile, std::uint64_t length,
                  std::span<const package::ImagePiece> pieces, std::span<std::byte> out);

// The frames of one tile image as one byte list. An empty image fails with
// "cannot frame empty tile image".
std::vector<std::byte> frame_tile(std::uint32_t physical_tile, std::span<const std::uint8_t> image);

}  // namespace zuv::driver
