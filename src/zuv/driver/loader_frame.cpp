#include "zuv/driver/loader_frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "zuv/driver/error.hpp"

namespace zuv::driver {
namespace {

void put_u32(std::byte* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(value >> (8 * i));
}

// Fills payload bytes from the image position `at` on, walking the pieces in
// order: piece bytes where a piece covers the position, zeros elsewhere.
class PieceCursor {
 public:
  explicit PieceCursor(std::span<const package::ImagePiece> pieces) : pieces_(pieces) {}

  // Writes image bytes [at, at + count) to `to`.
  void copy(std::uint64_t at, std::size_t count, std::byte* to) {
    const std::uint64_t end = at + count;
    while (at < end) {
      while (next_ < pieces_.size() && piece_end(next_) <= at) ++next_;
      std::uint64_t stop = end;
      if (next_ < pieces_.size() && pieces_[next_].offset <= at) {
        const package::ImagePiece& piece = pieces_[next_];
        stop = std::min(end, piece_end(next_));
        std::memcpy(to, piece.bytes.data() + (at - piece.offset), stop - at);
      } else {
        if (next_ < pieces_.size()) stop = std::min<std::uint64_t>(end, pieces_[next_].offset);
        std::memset(to, 0, stop - at);
      }
      to += stop - at;
      at = stop;
    }
  }

 private:
  std::uint64_t piece_end(std::size_t index) const {
    return std::uint64_t{pieces_[index].offset} + pieces_[index].bytes.size();
  }

  std::span<const package::ImagePiece> pieces_;
  std::size_t next_ = 0;
};

// The header is put together aside and stored in one piece: a frame's first
// line is rarely in cache, and byte stores into it queue up behind its fetch.
void write_frame_header(std::byte* frame, std::uint64_t index, std::uint64_t frames,
                        std::uint32_t physical_tile) {
  std::array<std::byte, kFramePayloadOffset> header{};
  put_u32(header.data(), static_cast<std::uint32_t>(index));
  put_u32(header.data() + 4, physical_tile);
  put_u32(header.data() + 8, index + 1 == frames ? kLastFrame : 0);
  std::memcpy(frame, header.data(), header.size());
}

}  // namespace

// Each frame is written front to back, so its lines are filled in order.
void write_frames(std::uint32_t physical_tile, std::uint64_t length,
                  std::span<const package::ImagePiece> pieces, std::span<std::byte> out) {
  const std::uint64_t frames = frame_count(length);
  PieceCursor image(pieces);
  for (std::uint64_t k = 0; k < frames; ++k) {
    std::byte* frame = out.data() + k * kFrameSize;
    write_frame_header(frame, k, frames, physical_tile);
    const std::uint64_t from = k * kFramePayload;
    const std::size_t taken =
        static_cast<std::size_t>(std::min<std::uint64_t>(kFramePayload, length - from));
    image.copy(from, taken, frame + kFramePayloadOffset);
    if (taken < kFramePayload) {
      std::memset(frame + kFramePayloadOffset + taken, 0, kFramePayload - taken);
    }
    std::memset(frame + kFrameTrailerOffset, 0xFF, kFrameSize - kFrameTrailerOffset);
  }
}

void write_frames(std::uint32_t physical_tile, std::span<const std::uint8_t> image,
                  std::span<std::byte> out) {
  const package::ImagePiece whole{0, image};
  write_frames(physical_tile, image.size(), std::span(&whole, 1), out);
}

std::vector<std::byte> frame_tile(std::uint32_t physical_tile,
                                  std::span<const std::uint8_t> image) {
  if (image.empty()) throw DriverError::invalid("cannot frame empty tile image");
  std::vector<std::byte> frames(frame_count(image.size()) * kFrameSize);
  write_frames(physical_tile, image, frames);
  return frames;
}

}  // namespace zuv::driver
