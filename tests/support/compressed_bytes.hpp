#pragma once
// Bytes packed with zlib or zstd, as the tools that write the inputs pack them.
#include <cstdint>
#include <span>
#include <vector>

namespace zuv::testing {

// A zlib stream at the best compression.
std::vector<std::uint8_t> zlib_packed(std::span<const std::uint8_t> plain);

// One zstd frame at level 3 that declares its content size.
std::vector<std::uint8_t> zstd_packed(std::span<const std::uint8_t> plain);

// One zstd frame that does not declare its content size, so that a reader
// must grow its output as the bytes arrive.
std::vector<std::uint8_t> zstd_frame_without_size(std::span<const std::uint8_t> plain);

// One zstd frame streamed without a known size under a window of
// 2^window_log bytes: the window is not fitted to the content, and the frame
// declares no content size.
std::vector<std::uint8_t> zstd_streamed_frame(std::span<const std::uint8_t> plain, int window_log);

// A zstd skippable frame whose whole length is `length` (at least 8): the
// magic, the length of what follows, then filler the decoder passes over.
std::vector<std::uint8_t> skippable_frame(std::uint32_t length);

}  // namespace zuv::testing
