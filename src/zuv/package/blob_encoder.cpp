#include "zuv/package/blob_encoder.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "zuv/package/digest.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {

EncodedBlob encode_kept(const SharedBytes& bytes, BlobCompressor& compressor, BlobArena& frames) {
  if (auto frame = compressor.compress_shorter(bytes, frames)) return {true, std::move(*frame)};
  return {false, bytes};
}

std::size_t BlobEncoder::add(BlobStore& store, std::span<const std::uint8_t> bytes) {
  const Digest digest = sha256(bytes);
  if (const auto stored = store.find(digest)) return *stored;
  EncodedBlob encoded;
  if (auto frame = compressor_.compress_shorter(bytes, frames_)) {
    encoded = {true, std::move(*frame)};
  } else {
    try {
      const std::span<std::uint8_t> copy = frames_.reserve(bytes.size());
      if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
      encoded = {false, frames_.commit(bytes.size())};
    } catch (const std::bad_alloc&) {
      throw_io_error(ENOMEM);
    }
  }
  store.add_checked(Blob{digest, {}, bytes.size(), std::move(encoded)});
  return store.size() - 1;
}

}  // namespace zuv::package
