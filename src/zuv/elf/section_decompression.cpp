// Decompression of SHF_COMPRESSED sections into a buffer of the declared
// size, by one call per compression kind, so that every caller gets the same
// verdict for the same section.
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "zuv/elf/elf_file.hpp"

namespace zuv::elf {
namespace {

using Kind = ElfReadError::Kind;

std::string index_text(std::uint64_t index) { return std::to_string(index); }

[[noreturn]] void fail(std::string message) {
  throw ElfReadError(Kind::Contents, std::move(message));
}

// Inflates a zlib stream that must end within the output's bytes. The
// stream's state is memory zlib takes for itself: when it cannot have it,
// that is said, not blamed on the section.
std::uint64_t inflate_section(std::uint32_t index, std::span<const std::uint8_t> packed,
                              std::span<std::uint8_t> out) {
  constexpr std::uint64_t kMaxStep = std::numeric_limits<uInt>::max();
  z_stream stream{};
  const int started = inflateInit(&stream);
  if (started == Z_MEM_ERROR) throw std::bad_alloc();
  if (started != Z_OK) fail("cannot start zlib decompression");
  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
  Bytef none = 0;  // zlib refuses a null output even when it has no room
  int status = Z_OK;
  // Z_OK means progress; no progress (Z_BUF_ERROR) means the input ended, or
  // the stream needs more room than the output has.
  while (status == Z_OK) {
    if (stream.avail_in == 0) {
      stream.next_in = const_cast<Bytef*>(packed.data() + consumed);
      stream.avail_in = static_cast<uInt>(std::min(packed.size() - consumed, kMaxStep));
    }
    const std::uint64_t room = std::min(out.size() - produced, kMaxStep);
    stream.next_out = out.empty() ? &none : out.data() + produced;
    stream.avail_out = static_cast<uInt>(room);
    const uInt input = stream.avail_in;
    status = inflate(&stream, Z_NO_FLUSH);
    consumed += input - stream.avail_in;
    produced += room - stream.avail_out;
  }
  inflateEnd(&stream);
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (status != Z_STREAM_END) {
    fail("section " + index_text(index) + " does not decompress (zlib)");
  }
  return produced;
}

struct FreeDecoder {
  void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};

// Decodes every frame at once into the output, with a decoder made here so
// that a decoder that cannot be had, or memory it cannot get while decoding,
// is said as such rather than blamed on the section.
std::uint64_t zstd_section(std::uint32_t index, std::span<const std::uint8_t> packed,
                           std::span<std::uint8_t> out) {
  const std::unique_ptr<ZSTD_DCtx, FreeDecoder> decoder(ZSTD_createDCtx());
  if (!decoder) throw std::bad_alloc();
  const std::size_t result =
      ZSTD_decompressDCtx(decoder.get(), out.data(), out.size(), packed.data(), packed.size());
  if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw std::bad_alloc();
  if (ZSTD_isError(result)) {
    fail("section " + index_text(index) + " does not decompress: " + ZSTD_getErrorName(result));
  }
  return result;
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

void ElfFile::decompress(std::uint32_t index, std::span<std::uint8_t> out) const {
  const CompressionHeader header = compression_header(index);
  const auto packed = section_data(index).subspan(class_ == ElfClass::Elf64 ? 24 : 12);
  std::uint64_t produced = 0;
  if (header.type == kElfCompressZlib) {
    produced = inflate_section(index, packed, out);
  } else if (header.type == kElfCompressZstd) {
    produced = zstd_section(index, packed, out);
  } else {
    fail("section " + index_text(index) + " uses unknown compression " + index_text(header.type));
  }
  if (produced != out.size()) {
    fail("section " + index_text(index) + " decompresses to " + index_text(produced) +
         " bytes instead of " + index_text(out.size()));
  }
}

std::vector<std::uint8_t> ElfFile::decompressed_data(std::uint32_t index,
                                                     std::uint64_t max_size) const {
  std::vector<std::uint8_t> out(decompressed_size(index, max_size));
  decompress(index, out);
  return out;
}

void ElfFile::decompress_into(std::uint32_t index, std::span<std::uint8_t> out) const {
  decompress(index, out.first(decompressed_size(index, out.size())));
}

}  // namespace zuv::elf
