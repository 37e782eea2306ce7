#include "zuv/package/blob_codec.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "zuv/package/package_error.hpp"

namespace zuv::package {
namespace {

// The first output buffer is sized from the frame's declared content size,
// but never beyond what this many times the compressed bytes (or the floor)
// justify: a tiny frame that claims gigabytes gets a small buffer, which then
// grows only as output really arrives.
constexpr std::uint64_t kFirstGuessRatio = 16;
constexpr std::uint64_t kFirstGuessFloor = 64 * 1024;
// No zstd block yields more than 128 KiB, and none that yields any takes
// fewer than 4 bytes (an RLE block): frames never expand data further.
constexpr std::uint64_t kMaxExpansion = 32 * 1024;

// The most output frames of `compressed` bytes can hold (a block's worth to
// spare for the rounding).
std::uint64_t most_output(std::size_t compressed) {
  return (std::uint64_t{compressed} + 4) * kMaxExpansion;
}

// A failure in the library's words, but for memory it could not have, which
// reads as every other exhausted memory does.
[[noreturn]] void throw_zstd(ZSTD_ErrorCode code) {
  if (code == ZSTD_error_memory_allocation) throw_io_error(ENOMEM);
  throw_io_error(ZSTD_getErrorString(code));
}

[[noreturn]] void throw_zstd(std::size_t result) { throw_zstd(ZSTD_getErrorCode(result)); }

// Resizes `bytes`, turning exhausted memory into an Io error.
void resize(Bytes& bytes, std::size_t size) {
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    throw_io_error(ENOMEM);
  } catch (const std::length_error&) {
    throw_io_error(ENOMEM);
  }
}

std::size_t compress_bound(std::size_t size) {
  const std::size_t bound = ZSTD_compressBound(size);
  if (ZSTD_isError(bound)) throw_zstd(bound);
  return bound;
}

bool declares_size(unsigned long long content_size) {
  return content_size != ZSTD_CONTENTSIZE_UNKNOWN && content_size != ZSTD_CONTENTSIZE_ERROR;
}

// The sum of the sizes that the frames in `data` declare, or the frames'
// ZSTD_CONTENTSIZE_UNKNOWN or _ERROR when one declares none or is malformed.
unsigned long long declared_size(std::span<const std::uint8_t> data) {
  unsigned long long total = 0;
  while (!data.empty()) {
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
    if (!declares_size(size)) return size;
    const std::size_t frame = ZSTD_findFrameCompressedSize(data.data(), data.size());
    if (ZSTD_isError(frame) || total + size < total) return ZSTD_CONTENTSIZE_ERROR;
    total += size;
    data = data.subspan(frame);
  }
  return total;
}

std::size_t first_guess(std::size_t compressed, unsigned long long declared, std::uint64_t limit) {
  std::uint64_t guess = declares_size(declared) ? std::min<std::uint64_t>(limit, declared) : limit;
  return static_cast<std::size_t>(
      std::min(guess, std::max(kFirstGuessFloor, compressed * kFirstGuessRatio)));
}

// Frames that declare more bytes than the limit leaves either hold them or
// are corrupt: both fail, before anything is reserved. A frame that declares
// more than its own bytes can expand to is corrupt; the decoder would reserve
// its window by that size. A frame the walk cannot delimit (cut short, or
// corrupt) is measured against all the bytes left and ends the walk; the
// decoder reports its fault in its turn.
void check_declared_sizes(std::span<const std::uint8_t> data, std::uint64_t limit) {
  std::uint64_t left = limit;
  while (!data.empty()) {
    const std::size_t found = ZSTD_findFrameCompressedSize(data.data(), data.size());
    const std::size_t frame = ZSTD_isError(found) ? data.size() : found;
    const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), frame);
    if (declares_size(declared)) {
      if (declared > left) throw_zstd(ZSTD_error_dstSize_tooSmall);
      if (declared / kMaxExpansion > frame) throw_zstd(ZSTD_error_srcSize_wrong);
      left -= declared;
    }
    if (ZSTD_isError(found)) return;
    data = data.subspan(frame);
  }
}

}  // namespace

struct BlobCompressor::Context {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ~Context() { ZSTD_freeCCtx(cctx); }
};

BlobCompressor::BlobCompressor() : context_(std::make_unique<Context>()) {
  if (context_->cctx == nullptr) throw_io_error(ENOMEM);
}

BlobCompressor::~BlobCompressor() = default;

CompressedFrame BlobCompressor::compress_shorter(std::span<const std::uint8_t> bytes,
                                                 BlobArena& arena) {
  std::span<std::uint8_t> room;
  try {
    room = arena.reserve(compress_bound(bytes.size()));
  } catch (const std::bad_alloc&) {
    throw_io_error(ENOMEM);
  }
  const std::size_t size = ZSTD_compressCCtx(context_->cctx, room.data(), room.size(), bytes.data(),
                                             bytes.size(), kBlobCompressionLevel);
  if (ZSTD_isError(size)) throw_zstd(size);
  // Not committed, the room is the next reservation's.
  if (size >= bytes.size()) return {size, std::nullopt};
  return {size, arena.commit(size)};
}

struct BlobDecompressor::Context {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ~Context() { ZSTD_freeDCtx(dctx); }
};

BlobDecompressor::BlobDecompressor() : context_(std::make_unique<Context>()) {
  if (context_->dctx == nullptr) throw_io_error(ENOMEM);
}

BlobDecompressor::~BlobDecompressor() = default;

SharedBytes BlobDecompressor::decompress(std::span<const std::uint8_t> data, std::uint64_t limit,
                                         BlobArena& arena) {
  if (data.empty()) return {};  // no frame at all: no bytes, as one-shot decoding gives
  check_declared_sizes(data, limit);
  // Every frame declaring its size (within the limit and what its bytes can
  // hold, as just checked), the output gets exactly that room.
  const unsigned long long declared = declared_size(data);
  if (declares_size(declared) && declared != 0) {
    std::span<std::uint8_t> out;
    try {
      out = arena.reserve(static_cast<std::size_t>(declared));
    } catch (const std::bad_alloc&) {
      // Left to the decoder below, which reserves only what arrives.
    }
    if (!out.empty()) {
      const std::size_t produced =
          ZSTD_decompressDCtx(context_->dctx, out.data(), out.size(), data.data(), data.size());
      if (!ZSTD_isError(produced) && produced == declared) return arena.commit(produced);
    }
  }
  // Frames without declared sizes, and every failure with its own error.
  return decompress_growing(data, limit);
}

Bytes BlobDecompressor::decompress_growing(std::span<const std::uint8_t> data,
                                           std::uint64_t limit) {
  ZSTD_DCtx* dctx = context_->dctx;
  if (const std::size_t reset = ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
      ZSTD_isError(reset)) {
    throw_zstd(reset);
  }
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());

  // One-shot decoding writes straight into the output, whatever window the
  // frame declares; the streaming decoder would first reserve a buffer of the
  // window's size (up to 2 GiB for a 13-byte frame). An output that proves
  // too small is decoded again into one twice as large, up to the limit and
  // to the most the frames can hold.
  const std::uint64_t most = std::min<std::uint64_t>(limit, most_output(data.size()));
  Bytes out;
  resize(out, first_guess(data.size(), declared, limit));
  for (;;) {
    std::uint8_t none = 0;  // a valid pointer while the output is empty
    const std::size_t produced = ZSTD_decompressDCtx(dctx, out.empty() ? &none : out.data(),
                                                     out.size(), data.data(), data.size());
    if (!ZSTD_isError(produced)) {
      out.resize(produced);
      return out;
    }
    if (ZSTD_getErrorCode(produced) != ZSTD_error_dstSize_tooSmall || out.size() >= most) {
      throw_zstd(produced);
    }
    const auto larger = static_cast<std::size_t>(
        std::min<std::uint64_t>(most, std::max<std::size_t>(out.size() * 2, 1)));
    out.clear();  // nothing of the failed attempt is kept
    resize(out, larger);
  }
}

}  // namespace zuv::package
