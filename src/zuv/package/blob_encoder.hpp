#pragma once
// Blobs in the form a package stores them. The package writer encodes the
// blobs whose bytes an application keeps; builders of large applications (the
// legacy import, the ELF directory) encode each blob as it arrives instead,
// while its bytes are still in cache, and keep only the encoded form: the
// writer then copies it as it is, and the bytes themselves need not be kept.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zuv/package/blob_arena.hpp"
#include "zuv/package/blob_codec.hpp"
#include "zuv/package/blob_store.hpp"

namespace zuv::package {

// The stored form of bytes that are kept: a zstd frame laid in `frames` when
// it is shorter, else the bytes themselves. Throws PackageError (Io).
EncodedBlob encode_kept(const SharedBytes& bytes, BlobCompressor& compressor, BlobArena& frames);

class BlobEncoder {
 public:
  // Stores the encoded form of `bytes` in `store` under their SHA-256 digest
  // and returns the blob's index; bytes whose digest is already stored return
  // the stored blob's index and are not encoded again. The bytes need not
  // outlive the call. Throws PackageError (Io).
  std::size_t add(BlobStore& store, std::span<const std::uint8_t> bytes);

 private:
  BlobCompressor compressor_;
  BlobArena frames_;  // the frames, and the bytes that stay raw
};

}  // namespace zuv::package
