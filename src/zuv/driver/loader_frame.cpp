#include "zuv/driver/loader_frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zuv/common/little_endian.hpp"
#include "zuv/driver/error.hpp"

namespace zuv::driver {
namespace {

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

  // The image bytes [at, at + count) where one piece holds all of them, or
  // null. Positions only move forward, as in copy().
  const std::byte* view(std::uint64_t at, std::size_t count) {
    while (next_ < pieces_.size() && piece_end(next_) <= at) ++next_;
    if (next_ == pieces_.size() || pieces_[next_].offset > at || piece_end(next_) < at + count) {
      return nullptr;
    }
    const package::ImagePiece& piece = pieces_[next_];
    return reinterpret_cast<const std::byte*>(piece.bytes.data()) + (at - piece.offset);
  }

 private:
  std::uint64_t piece_end(std::size_t index) const {
    return std::uint64_t{pieces_[index].offset} + pieces_[index].bytes.size();
  }

  std::span<const package::ImagePiece> pieces_;
  std::size_t next_ = 0;
};

// The payload of the frame whose image bytes start at `from`: the bytes it
// carries, then zeros to its end.
void copy_payload(PieceCursor& image, std::uint64_t length, std::uint64_t from, std::byte* to) {
  const std::size_t taken =
      static_cast<std::size_t>(std::min<std::uint64_t>(kFramePayload, length - from));
  image.copy(from, taken, to);
  if (taken < kFramePayload) std::memset(to + taken, 0, kFramePayload - taken);
}

using FrameHeader = std::array<std::byte, kFramePayloadOffset>;

FrameHeader frame_header(std::uint64_t index, std::uint64_t frames, std::uint32_t physical_tile) {
  FrameHeader header{};  // the fourth word stays zero
  store_le(header.data(), static_cast<std::uint32_t>(index));
  store_le(header.data() + 4, physical_tile);
  store_le(header.data() + 8, index + 1 == frames ? kLastFrame : 0);
  return header;
}

// Writes the frames through the cache, each front to back; the header is put
// together aside and stored in one piece, since byte stores into a line not
// yet in cache queue up behind its fetch.
void write_cached(std::uint32_t physical_tile, std::uint64_t length, PieceCursor& image,
                  std::byte* out) {
  const std::uint64_t frames = frame_count(length);
  for (std::uint64_t k = 0; k < frames; ++k) {
    std::byte* frame = out + k * kFrameSize;
    const FrameHeader header = frame_header(k, frames, physical_tile);
    std::memcpy(frame, header.data(), header.size());
    copy_payload(image, length, k * kFramePayload, frame + kFramePayloadOffset);
    std::memset(frame + kFrameTrailerOffset, 0xFF, kFrameSize - kFrameTrailerOffset);
  }
}

#if defined(__SSE2__)
// A tile's frames this large go around the cache: a batch of 64 of them is
// 16 MiB or more, which the cache would not keep until the card reads it, and
// a store that fills a whole line in cache first reads that line from memory.
constexpr std::size_t kStreamedFramesBytes = 256 * 1024;

// Writes the frames with streaming stores, each whole frame in 16-byte
// pieces; `out` is 16-byte aligned. The payload comes straight from the piece
// that holds it, or is put together aside where pieces end or zeros follow.
void write_streamed(std::uint32_t physical_tile, std::uint64_t length, PieceCursor& image,
                    std::byte* out) {
  constexpr std::size_t kChunk = sizeof(__m128i);
  auto load = [](const std::byte* from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  };
  const __m128i trailer = _mm_set1_epi8(static_cast<char>(0xFF));
  alignas(kChunk) std::array<std::byte, kFramePayload> assembled;
  const std::uint64_t frames = frame_count(length);
  for (std::uint64_t k = 0; k < frames; ++k) {
    auto* frame = reinterpret_cast<__m128i*>(out + k * kFrameSize);
    const std::uint64_t from = k * kFramePayload;
    const std::byte* payload = image.view(from, kFramePayload);
    if (payload == nullptr || length - from < kFramePayload) {
      copy_payload(image, length, from, assembled.data());
      payload = assembled.data();
    }
    _mm_stream_si128(frame, load(frame_header(k, frames, physical_tile).data()));
    for (std::size_t i = 0; i < kFramePayload / kChunk; ++i) {
      _mm_stream_si128(frame + 1 + i, load(payload + i * kChunk));
    }
    _mm_stream_si128(frame + kFrameTrailerOffset / kChunk, trailer);
  }
  // Streaming stores are weakly ordered: they are all visible before any
  // later store, such as the mark that hands the batch over.
  _mm_sfence();
}
#endif

}  // namespace

void write_frames(std::uint32_t physical_tile, std::uint64_t length,
                  std::span<const package::ImagePiece> pieces, std::span<std::byte> out) {
  PieceCursor image(pieces);
#if defined(__SSE2__)
  const bool aligned = reinterpret_cast<std::uintptr_t>(out.data()) % sizeof(__m128i) == 0;
  if (aligned && out.size() >= kStreamedFramesBytes) {
    write_streamed(physical_tile, length, image, out.data());
    return;
  }
#endif
  write_cached(physical_tile, length, image, out.data());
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
