/*
 * Packs bytes with zlib or zstd through the libraries' one-shot and streaming calls. Each output
 * buffer is sized by the library's bound, then shrunk to what was written, and a failure throws
 * std::runtime_error. The three zstd helpers differ only in what the frame header says: a declared
 * content size, none, or none with a fixed window. skippable_frame builds its frame by hand with
 * the little-endian helpers.
 */
#include "support/compressed_bytes.hpp"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

#include "support/little_endian.hpp"

namespace zuv::testing {

std::vector<std::uint8_t> zlib_packed(std::span<const std::uint8_t> plain) {
  // compressBound is the largest output compress2 can produce, so the buffer never runs short;
  // compress2 writes the real length back into `length`.
  uLongf length = compressBound(plain.size());
  std::vector<std::uint8_t> packed(length);
  if (compress2(packed.data(), &length, plain.data(), plain.size(), 9) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  packed.resize(length);
  return packed;
}

std::vector<std::uint8_t> zstd_packed(std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> packed(ZSTD_compressBound(plain.size()));
  const std::size_t length =
      ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3);
  if (ZSTD_isError(length)) throw std::runtime_error(ZSTD_getErrorName(length));
  packed.resize(length);
  return packed;
}

std::vector<std::uint8_t> zstd_frame_without_size(std::span<const std::uint8_t> plain) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // With the content-size flag off, the header omits the size even though the whole input arrives
  // in one call.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  std::vector<std::uint8_t> packed(ZSTD_compressBound(plain.size()));
  const std::size_t length =
      ZSTD_compress2(context, packed.data(), packed.size(), plain.data(), plain.size());
  // The context is freed before the error check, so a thrown error does not leak it.
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(length)) throw std::runtime_error(ZSTD_getErrorName(length));
  packed.resize(length);
  return packed;
}

std::vector<std::uint8_t> zstd_streamed_frame(std::span<const std::uint8_t> plain, int window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  std::vector<std::uint8_t> packed(ZSTD_compressBound(plain.size()) + 64);
  ZSTD_inBuffer input{plain.data(), plain.size(), 0};
  ZSTD_outBuffer output{packed.data(), packed.size(), 0};
  // Fed in two calls, the size is never known to the compressor.
  ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
  // With ZSTD_e_end the call returns the bytes still waiting to be flushed, so zero means the
  // whole frame, epilogue included, is in `packed`.
  const std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
  ZSTD_freeCCtx(context);
  if (left != 0) throw std::runtime_error("zstd frame not completed");
  packed.resize(output.pos);
  return packed;
}

std::vector<std::uint8_t> skippable_frame(std::uint32_t length) {
  std::vector<std::uint8_t> frame;
  append_u32(frame, ZSTD_MAGIC_SKIPPABLE_START);
  // The size word counts only the bytes after the 8-byte header, so skippable_frame(20) writes 12
  // here and then 12 filler bytes.
  append_u32(frame, length - 8);
  // The 8 header bytes are already in place, so resize only appends 0x5A filler up to `length`.
  frame.resize(length, 0x5A);
  return frame;
}

}  // namespace zuv::testing
