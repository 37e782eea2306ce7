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

[[noreturn]] void throw_zstd(std::size_t code) { throw_io_error(ZSTD_getErrorName(code)); }

[[noreturn]] void throw_zstd(ZSTD_ErrorCode code) { throw_io_error(ZSTD_getErrorString(code)); }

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

bool declares_size(unsigned long long content_size) {
  return content_size != ZSTD_CONTENTSIZE_UNKNOWN && content_size != ZSTD_CONTENTSIZE_ERROR;
}

std::size_t first_guess(std::size_t compressed, unsigned long long declared, std::uint64_t limit) {
  std::uint64_t guess = declares_size(declared) ? std::min<std::uint64_t>(limit, declared) : limit;
  return static_cast<std::size_t>(std::min(guess, std::max(kFirstGuessFloor, compressed * kFirstGuessRatio)));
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

std::span<const std::uint8_t> BlobCompressor::compress(std::span<const std::uint8_t> bytes) {
  const std::size_t bound = ZSTD_compressBound(bytes.size());
  if (ZSTD_isError(bound)) throw_zstd(bound);
  if (scratch_.size() < bound) resize(scratch_, bound);
  const std::size_t size = ZSTD_compressCCtx(context_->cctx, scratch_.data(), scratch_.size(), bytes.data(),
                                             bytes.size(), kBlobCompressionLevel);
  if (ZSTD_isError(size)) throw_zstd(size);
  return {scratch_.data(), size};
}

struct BlobDecompressor::Context {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ~Context() { ZSTD_freeDCtx(dctx); }
};

BlobDecompressor::BlobDecompressor() : context_(std::make_unique<Context>()) {
  if (context_->dctx == nullptr) throw_io_error(ENOMEM);
  // Decoding into one buffer, as this reader's output is, accepts a frame
  // whatever window it declares; the streaming decoder refuses windows above
  // 128 MiB unless told otherwise.
  const ZSTD_bounds window_log = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  const std::size_t set = ZSTD_DCtx_setParameter(context_->dctx, ZSTD_d_windowLogMax, window_log.upperBound);
  if (ZSTD_isError(set)) throw_zstd(set);
}

BlobDecompressor::~BlobDecompressor() = default;

Bytes BlobDecompressor::decompress(std::span<const std::uint8_t> data, std::uint64_t limit) {
  ZSTD_DCtx* dctx = context_->dctx;
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  if (data.empty()) return {};  // no frame at all: no bytes, as one-shot decoding gives

  check_declared_sizes(data, limit);
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());

  Bytes out;
  resize(out, first_guess(data.size(), declared, limit));
  std::uint8_t none = 0;  // a valid pointer while the output is empty
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.size() && out.size() < limit) {
      resize(out, static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max<std::size_t>(out.size() * 2, 1))));
    }
    ZSTD_outBuffer to{out.empty() ? &none : out.data(), out.size(), produced};
    const std::size_t consumed_before = in.pos;
    const std::size_t result = ZSTD_decompressStream(dctx, &to, &in);
    if (ZSTD_isError(result)) throw_zstd(result);
    const bool progress = to.pos != produced || in.pos != consumed_before;
    produced = to.pos;
    if (result == 0 && in.pos == in.size) break;  // every frame decoded and flushed
    if (!progress) {
      // Either the output needs room beyond the limit, or the input ended
      // inside a frame.
      throw_zstd(produced == out.size() ? ZSTD_error_dstSize_tooSmall : ZSTD_error_srcSize_wrong);
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace zuv::package
