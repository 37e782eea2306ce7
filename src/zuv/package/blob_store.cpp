/*
 * Keeps each blob once, indexed by SHA-256 digest. blobs_ holds the blobs in the order they were
 * added, and indices_ maps a digest to its position; add and add_checked update both together.
 */
#include "zuv/package/blob_store.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zuv/common/sha256.hpp"

namespace zuv::package {

std::size_t DigestHash::operator()(const Digest& digest) const noexcept {
  std::size_t hash;
  // SHA-256 output is evenly spread, so its leading bytes serve as the hash. memcpy reads them
  // without assuming how the digest is aligned.
  std::memcpy(&hash, digest.data(), sizeof hash);
  return hash;
}

std::size_t BlobStore::add(SharedBytes bytes) {
  const Digest digest = sha256(bytes);
  if (auto found = indices_.find(digest); found != indices_.end()) {
    // A matching digest alone is not taken as proof; the bytes are compared too.
    if (blobs_[found->second].bytes != bytes) {
      // Equal digests of different bytes: a SHA-256 collision or a broken store.
      std::fputs("zuv_package: blob store digest collision\n", stderr);
      std::abort();
    }
    return found->second;
  }
  const std::size_t index = blobs_.size();
  blobs_.push_back(Blob{digest, std::move(bytes), {}, {}});
  indices_.emplace(digest, index);
  return index;
}

bool BlobStore::add_checked(Blob blob) {
  // Emplacing first both tests for the digest and records the index the blob is about to take,
  // blobs_.size().
  const auto [where, inserted] = indices_.emplace(blob.digest, blobs_.size());
  if (!inserted) return false;
  blobs_.push_back(std::move(blob));
  return true;
}

std::optional<std::size_t> BlobStore::find(const Digest& digest) const {
  if (const auto found = indices_.find(digest); found != indices_.end()) return found->second;
  return std::nullopt;
}

void BlobStore::reserve(std::size_t count) {
  blobs_.reserve(count);
  indices_.reserve(count);
}

}  // namespace zuv::package
