/*
 * Turns bytes into their stored form: the zstd frame from compress_shorter when there is one, else
 * the bytes themselves.
 */
#include "zuv/package/blob_encoder.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "zuv/common/sha256.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {

// Unlike add, the raw case returns `bytes` as given rather than copying them into `frames`.
EncodedBlob encode_kept(const SharedBytes& bytes, BlobCompressor& compressor, BlobArena& frames) {
  CompressedFrame frame = compressor.compress_shorter(bytes, frames);
  if (frame.shorter) return {true, std::move(*frame.shorter), frame.size};
  return {false, bytes, frame.size};
}

std::size_t BlobEncoder::add(BlobStore& store, std::span<const std::uint8_t> bytes) {
  const Digest digest = sha256(bytes);
  if (const auto stored = store.find(digest)) return *stored;
  CompressedFrame frame = compressor_.compress_shorter(bytes, frames_);
  EncodedBlob encoded;
  if (frame.shorter) {
    encoded = {true, std::move(*frame.shorter), frame.size};
  } else {
    try {
      // The raw bytes are copied into the arena because the caller's span need not outlive the
      // call.
      const std::span<std::uint8_t> copy = frames_.reserve(bytes.size());
      if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
      encoded = {false, frames_.commit(bytes.size()), frame.size};
    } catch (const std::bad_alloc&) {
      throw_io_error(ENOMEM);
    }
  }
  store.add_checked(Blob{digest, {}, bytes.size(), std::move(encoded)});
  // find ruled this digest out above, so add_checked appends and the new blob is the last one.
  return store.size() - 1;
}

}  // namespace zuv::package
