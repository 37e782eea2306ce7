#pragma once
// The blob store of an application: blobs in the order they were added, each
// byte string once, found by its SHA-256 digest. Blobs enter only through
// add() and add_checked(), so the digest index always matches the list.
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zuv/package/model.hpp"

namespace zuv::package {

struct DigestHash {
  std::size_t operator()(const Digest& digest) const noexcept;
};

class BlobStore {
 public:
  using const_iterator = std::vector<Blob>::const_iterator;

  // Stores the bytes under their SHA-256 digest and returns the blob's index;
  // bytes already stored return the index of the stored blob (and these are
  // let go).
  std::size_t add(SharedBytes bytes);

  // For the package reader and the blob encoder: appends a blob whose digest
  // was checked against its bytes. False, and nothing changed, when that
  // digest is already stored.
  bool add_checked(Blob blob);

  // The index of the blob stored under `digest`, if any.
  std::optional<std::size_t> find(const Digest& digest) const;

  void reserve(std::size_t count);

  std::size_t size() const noexcept { return blobs_.size(); }
  bool empty() const noexcept { return blobs_.empty(); }
  const Blob& operator[](std::size_t index) const { return blobs_[index]; }
  const Blob& at(std::size_t index) const { return blobs_.at(index); }
  const_iterator begin() const noexcept { return blobs_.begin(); }
  const_iterator end() const noexcept { return blobs_.end(); }

  // Stores are equal when their blobs are; the index follows from them.
  bool operator==(const BlobStore& other) const { return blobs_ == other.blobs_; }

 private:
  std::vector<Blob> blobs_;
  std::unordered_map<Digest, std::size_t, DigestHash> indices_;
};

}  // namespace zuv::package
