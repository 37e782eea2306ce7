/*
 * Hands out memory from the current block through a bump offset. reserve returns room at used_,
 * opening a new block when the rest is too small; commit turns part of that room into SharedBytes
 * that keep the block alive; and take_back rewinds used_ to the last commit. commit reads the last
 * reservation, so it follows a reserve.
 */
#include "zuv/package/blob_arena.hpp"

#include <algorithm>
#include <new>

namespace zuv::package {
namespace {

// Blocks are a multiple of the huge page size, so they can be backed by huge
// pages whole.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBlockBytes = 32 * kHugePage;
// Blobs start on cache lines.
constexpr std::size_t kAlignment = 64;

std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

std::span<std::uint8_t> BlobArena::reserve(std::size_t size) {
  const std::size_t capacity = block_ ? block_->size() * sizeof(capnp::word) : 0;
  if (!block_ || capacity - used_ < size) {
    // Keeps round_up below from overflowing.
    if (size > SIZE_MAX - kBlockBytes) throw std::bad_alloc();
    // At least 64 MiB; a larger blob gets a block of its own size rounded up to 2 MiB, e.g. 65 MiB
    // plus one byte gets 66 MiB. The old block's rest is abandoned, living on only through earlier
    // commits.
    const std::size_t bytes = std::max(kBlockBytes, round_up(size, kHugePage));
    block_ = std::make_shared<MappedWords>(bytes / sizeof(capnp::word));
    used_ = 0;
    last_ = 0;
  }
  reserved_ = size;
  return {reinterpret_cast<std::uint8_t*>(block_->data()) + used_, size};
}

SharedBytes BlobArena::commit(std::size_t size) {
  // Clamped, so asking for more than was reserved commits only the reservation.
  size = std::min(size, reserved_);
  const std::uint8_t* start = reinterpret_cast<const std::uint8_t*>(block_->data()) + used_;
  const std::size_t capacity = block_->size() * sizeof(capnp::word);
  last_ = used_;
  // The next blob starts on a 64-byte line, e.g. a 100-byte commit at 0 moves used_ to 128; capped
  // because the rounding can pass the block's end.
  used_ = std::min(capacity, used_ + round_up(size, kAlignment));
  reserved_ = 0;
  return SharedBytes({start, size}, block_);
}

void BlobArena::take_back(const SharedBytes& bytes) noexcept {
  // Matches only the last commit's start in the current block; after a zero-byte commit used_
  // equals last_ and nothing moves.
  if (block_ && used_ > last_ && bytes.data() == reinterpret_cast<const std::uint8_t*>(block_->data()) + last_) {
    used_ = last_;
  }
}

}  // namespace zuv::package
