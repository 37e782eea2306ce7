/*
 * Keeps one blob per SHA-256 digest, with blob_indices_ mapping each digest to its position in
 * blobs. add_blob hashes the bytes itself and returns the existing index for repeated content;
 * add_checked_blob takes the digest the blob carries as given and refuses one already present.
 */
#include "zuv/package/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zuv/package/digest.hpp"

namespace zuv::package {

// The leading bytes of a SHA-256 digest are already evenly spread, so copying them serves as the
// hash without further mixing.
std::size_t DigestHash::operator()(const Digest& digest) const noexcept {
  std::size_t hash;
  std::memcpy(&hash, digest.data(), sizeof hash);
  return hash;
}

std::size_t Application::add_blob(SharedBytes bytes) {
  const Digest digest = sha256(bytes);
  if (auto found = blob_indices_.find(digest); found != blob_indices_.end()) {
    if (blobs[found->second].bytes != bytes) {
      // Equal digests of different bytes: a SHA-256 collision or a broken store.
      std::fputs("zuv_package: blob store digest collision\n", stderr);
      std::abort();
    }
    return found->second;
  }
  const std::size_t index = blobs.size();
  blobs.push_back(Blob{digest, std::move(bytes), {}});
  blob_indices_.emplace(digest, index);
  return index;
}

bool Application::add_checked_blob(Blob blob) {
  // Records the index that push_back is about to fill; a digest already present leaves both the
  // index map and blobs unchanged.
  const auto [where, inserted] = blob_indices_.emplace(blob.digest, blobs.size());
  if (!inserted) return false;
  blobs.push_back(std::move(blob));
  return true;
}

}  // namespace zuv::package
