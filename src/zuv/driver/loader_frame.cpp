#include "zuv/driver/loader_frame.hpp"

#include <algorithm>
#include <cstring>

#include "zuv/driver/error.hpp"

namespace zuv::driver {
namespace {

void put_u32(std::byte* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(value >> (8 * i));
}

}  // namespace

void write_frames(std::uint32_t physical_tile, std::span<const std::uint8_t> image, std::span<std::byte> out) {
  const std::uint64_t frames = frame_count(image.size());
  for (std::uint64_t k = 0; k < frames; ++k) {
    std::byte* frame = out.data() + k * kFrameSize;
    put_u32(frame, static_cast<std::uint32_t>(k));
    put_u32(frame + 4, physical_tile);
    put_u32(frame + 8, k + 1 == frames ? kLastFrame : 0);
    put_u32(frame + 12, 0);
    const std::size_t from = k * kFramePayload;
    const std::size_t taken = std::min(kFramePayload, image.size() - from);
    std::memcpy(frame + kFramePayloadOffset, image.data() + from, taken);
    std::memset(frame + kFramePayloadOffset + taken, 0, kFramePayload - taken);
    std::memset(frame + kFrameTrailerOffset, 0xFF, kFrameSize - kFrameTrailerOffset);
  }
}

std::vector<std::byte> frame_tile(std::uint32_t physical_tile, std::span<const std::uint8_t> image) {
  if (image.empty()) throw DriverError::invalid("cannot frame empty tile image");
  std::vector<std::byte> frames(frame_count(image.size()) * kFrameSize);
  write_frames(physical_tile, image, frames);
  return frames;
}

}  // namespace zuv::driver
