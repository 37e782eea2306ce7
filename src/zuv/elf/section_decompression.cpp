// Decompression of SHF_COMPRESSED sections, into a buffer of the declared
// size or, for a section whose destination is not made, through a small
// buffer whose bytes are dropped. Both ways fail alike, with the same error.
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <new>

#include "zuv/common/little_endian.hpp"
#include "zuv/elf/elf_file.hpp"

namespace zuv::elf {
namespace {

using Kind = ElfReadError::Kind;

// Output that is only checked goes through this much memory at a time.
constexpr std::size_t kDroppedChunk = 64 * 1024;

std::string index_text(std::uint64_t index) { return std::to_string(index); }

[[noreturn]] void fail(std::string message) {
  throw ElfReadError(Kind::Contents, std::move(message));
}

[[noreturn]] void zstd_failure(std::uint32_t index, ZSTD_ErrorCode code) {
  fail("section " + index_text(index) + " does not decompress: " + ZSTD_getErrorString(code));
}

// Inflates a zlib stream that must end within `size` bytes of output.
std::uint64_t inflate_section(std::uint32_t index, std::span<const std::uint8_t> packed,
                              std::uint64_t size, std::uint8_t* out) {
  constexpr std::uint64_t kMaxStep = std::numeric_limits<uInt>::max();
  std::vector<std::uint8_t> dropped(out ? 0 : kDroppedChunk);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) fail("cannot start zlib decompression");
  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
  int status = Z_OK;
  // Z_OK means progress; no progress (Z_BUF_ERROR) means the input ended, or
  // the stream needs more room than the size allows.
  while (status == Z_OK) {
    if (stream.avail_in == 0) {
      stream.next_in = const_cast<Bytef*>(packed.data() + consumed);
      stream.avail_in = static_cast<uInt>(std::min(packed.size() - consumed, kMaxStep));
    }
    const std::uint64_t room =
        std::min(size - produced, out ? kMaxStep : std::uint64_t{dropped.size()});
    stream.next_out = out ? out + produced : dropped.data();
    stream.avail_out = static_cast<uInt>(room);
    const uInt input = stream.avail_in;
    status = inflate(&stream, Z_NO_FLUSH);
    consumed += input - stream.avail_in;
    produced += room - stream.avail_out;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    fail("section " + index_text(index) + " does not decompress (zlib)");
  }
  return produced;
}

struct FreeContext {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Whether the bytes at a frame's start, at least 4 of them, begin a
// skippable frame.
bool skippable(std::span<const std::uint8_t> rest) {
  return (load_le<std::uint32_t>(rest.data()) & ZSTD_MAGIC_SKIPPABLE_MASK) ==
         ZSTD_MAGIC_SKIPPABLE_START;
}

// Whether one-shot decompression takes the bytes left at a frame's start
// for a frame at all: it wants at least 5 bytes, and 9 unless they begin a
// skippable frame (whose header then has its own checks).
bool starts_frame(std::span<const std::uint8_t> rest) {
  return rest.size() >= 9 || (rest.size() >= 5 && skippable(rest));
}

// One-shot decompression into a buffer of `size` bytes.
std::uint64_t zstd_whole(std::uint32_t index, std::span<const std::uint8_t> packed,
                         std::uint64_t size, std::uint8_t* out) {
  const std::size_t result = ZSTD_decompress(out, size, packed.data(), packed.size());
  if (ZSTD_isError(result)) zstd_failure(index, ZSTD_getErrorCode(result));
  return result;
}

// The window a frame may use when streamed: no more history than the whole
// output can ever be needed.
int window_log_limit(std::uint64_t size) {
  const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  const int needed = size < 2 ? 0 : static_cast<int>(std::bit_width(size - 1));
  return std::clamp(needed, bounds.lowerBound, bounds.upperBound);
}

// Streams zstd frames through a small buffer, failing where one-shot
// decompression into a buffer of `size` bytes would, and with its error:
// more output than that, input that ends inside a frame or holds bytes after
// the frames that are no frame (after a zstd frame, one-shot decompression
// takes those for a wrong input size; after skippable frames alone, for an
// unknown frame). A frame's history is held up to its window or the output's
// size, whichever is less.
std::uint64_t zstd_dropped(std::uint32_t index, std::span<const std::uint8_t> packed,
                           std::uint64_t size) {
  if (packed.empty()) return 0;
  if (!starts_frame(packed)) zstd_failure(index, ZSTD_error_srcSize_wrong);
  const std::unique_ptr<ZSTD_DCtx, FreeContext> context(ZSTD_createDCtx());
  if (!context) throw std::bad_alloc();
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window_log_limit(size));
  std::vector<std::uint8_t> dropped(kDroppedChunk);
  ZSTD_inBuffer input{packed.data(), packed.size(), 0};
  std::uint64_t produced = 0;
  bool in_skippable = skippable(packed);
  bool after_zstd_frame = false;
  while (true) {
    ZSTD_outBuffer output{dropped.data(), dropped.size(), 0};
    const std::size_t consumed = input.pos;
    const std::size_t left = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(left)) {
      const ZSTD_ErrorCode code = ZSTD_getErrorCode(left);
      if (code == ZSTD_error_frameParameter_windowTooLarge) {
        // A window larger than the output: the whole output is the smaller
        // buffer, and one-shot decompression has no window limit.
        std::vector<std::uint8_t> whole(size);
        return zstd_whole(index, packed, size, whole.data());
      }
      zstd_failure(index, code == ZSTD_error_prefix_unknown && after_zstd_frame
                              ? ZSTD_error_srcSize_wrong
                              : code);
    }
    produced += output.pos;
    if (produced > size) zstd_failure(index, ZSTD_error_dstSize_tooSmall);
    if (left == 0) {
      after_zstd_frame = after_zstd_frame || !in_skippable;
      if (input.pos == input.size) return produced;
      const auto rest = packed.subspan(input.pos);
      if (!starts_frame(rest)) zstd_failure(index, ZSTD_error_srcSize_wrong);
      in_skippable = skippable(rest);
    } else if (output.pos == 0 && input.pos == consumed) {
      zstd_failure(index, ZSTD_error_srcSize_wrong);
    }
  }
}

std::uint64_t zstd_section(std::uint32_t index, std::span<const std::uint8_t> packed,
                           std::uint64_t size, std::uint8_t* out) {
  return out ? zstd_whole(index, packed, size, out) : zstd_dropped(index, packed, size);
}

}  // namespace

std::uint64_t ElfFile::decompressed_size(std::uint32_t index, std::uint64_t max_size) const {
  const CompressionHeader header = compression_header(index);
  if (header.size > max_size) {
    fail("compressed section " + index_text(index) + " declares " + index_text(header.size) +
         " bytes, more than the " + index_text(max_size) + " expected");
  }
  return header.size;
}

void ElfFile::decompress(std::uint32_t index, std::uint64_t size, std::uint8_t* out) const {
  const CompressionHeader header = compression_header(index);
  const auto packed = section_data(index).subspan(class_ == ElfClass::Elf64 ? 24 : 12);
  std::uint64_t produced = 0;
  if (header.type == kElfCompressZlib) {
    produced = inflate_section(index, packed, size, out);
  } else if (header.type == kElfCompressZstd) {
    produced = zstd_section(index, packed, size, out);
  } else {
    fail("section " + index_text(index) + " uses unknown compression " + index_text(header.type));
  }
  if (produced != size) {
    fail("section " + index_text(index) + " decompresses to " + index_text(produced) +
         " bytes instead of " + index_text(size));
  }
}

std::vector<std::uint8_t> ElfFile::decompressed_data(std::uint32_t index,
                                                     std::uint64_t max_size) const {
  std::vector<std::uint8_t> out(decompressed_size(index, max_size));
  decompress(index, out.size(), out.data());
  return out;
}

void ElfFile::decompress_into(std::uint32_t index, std::span<std::uint8_t> out) const {
  decompress(index, decompressed_size(index, out.size()), out.data());
}

void ElfFile::check_decompression(std::uint32_t index, std::uint64_t max_size) const {
  decompress(index, decompressed_size(index, max_size), nullptr);
}

}  // namespace zuv::elf
