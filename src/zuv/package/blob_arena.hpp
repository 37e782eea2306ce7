#pragma once
// Fresh memory for the bytes of many blobs, as the package reader decodes
// them and the blob encoder lays out their stored forms: large mapped blocks
// (on huge pages where the system gives them) carved one blob after another.
// A block is released with the last blob that shares it. Blocks are not
// reused, so the arena suits blobs made once and kept; only the last blob's
// room can be taken back, for bytes that were checked and let go.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zuv/common/shared_bytes.hpp"
#include "zuv/package/message_memory.hpp"

namespace zuv::package {

class BlobArena {
 public:
  // Writable room for `size` bytes, valid until the next call; zero-filled
  // unless it was taken back.
  // Throws std::bad_alloc when the memory cannot be had.
  std::span<std::uint8_t> reserve(std::size_t size);

  // The first `size` bytes (at most the reserved size) of the last
  // reservation, as bytes of their own.
  SharedBytes commit(std::size_t size);

  // Takes back the room of `bytes` if they are the last commit (bytes from
  // elsewhere are left alone); they must no longer be used, as the next
  // reservation reuses their room.
  void take_back(const SharedBytes& bytes) noexcept;

 private:
  std::shared_ptr<MappedWords> block_;
  std::size_t used_ = 0;      // bytes of the block handed out
  std::size_t last_ = 0;      // where the last commit starts
  std::size_t reserved_ = 0;  // bytes of the last reservation
};

}  // namespace zuv::package
