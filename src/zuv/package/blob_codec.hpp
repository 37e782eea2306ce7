#pragma once
// zstd coding of package blobs: one frame per blob at level 3, and bounded
// decompression that never reserves memory for a size a file merely claims.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "zuv/package/blob_arena.hpp"
#include "zuv/package/model.hpp"

namespace zuv::package {

inline constexpr int kBlobCompressionLevel = 3;

class BlobCompressor {
 public:
  BlobCompressor();
  ~BlobCompressor();

  // One zstd frame of `bytes` with the library's default frame parameters,
  // laid in `arena`, when it is shorter than the bytes; else nothing, and
  // nothing of the arena is kept. Throws PackageError (Io).
  std::optional<SharedBytes> compress_shorter(std::span<const std::uint8_t> bytes,
                                              BlobArena& arena);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

class BlobDecompressor {
 public:
  BlobDecompressor();
  ~BlobDecompressor();

  // The bytes of the zstd frame(s) in `data`, at most `limit` of them; more
  // output, or any decoding failure, is a PackageError (Io) with the library's
  // error name. Frames that declare their sizes are decoded in one call into
  // room of exactly that size from `arena`; others into memory that grows
  // with the output actually produced.
  SharedBytes decompress(std::span<const std::uint8_t> data, std::uint64_t limit, BlobArena& arena);

 private:
  Bytes decompress_growing(std::span<const std::uint8_t> data, std::uint64_t limit);

  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace zuv::package
