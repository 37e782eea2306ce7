#pragma once
// Immutable bytes that share the memory holding them: a vector of their own,
// a piece of a larger block, or a piece of a mapped file. Copies share the
// bytes, and the memory is released with the last copy, so large inputs can
// be handed on without copying them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace zuv {

class SharedBytes {
 public:
  using value_type = std::uint8_t;
  using const_iterator = const std::uint8_t*;
  using iterator = const_iterator;

  SharedBytes() = default;
  // Takes the vector over; its bytes are not copied.
  SharedBytes(
      std::vector<std::uint8_t> bytes);  // NOLINT: implicit, as a vector stands for its bytes
  SharedBytes(std::initializer_list<std::uint8_t> bytes)
      : SharedBytes(std::vector<std::uint8_t>(bytes)) {}
  // Bytes inside memory that `owner` keeps alive.
  SharedBytes(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) noexcept
      : owner_(std::move(owner)), data_(bytes.data()), size_(bytes.size()) {}

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  std::uint8_t operator[](std::size_t index) const noexcept { return data_[index]; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const noexcept {
    return span();
  }  // NOLINT: a view of the same bytes

  // Bytes [offset, offset + count) of these, sharing their memory; the range
  // must lie inside.
  SharedBytes subspan(std::size_t offset, std::size_t count) const noexcept {
    return SharedBytes(span().subspan(offset, count), owner_);
  }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

inline SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  data_ = owned->data();
  size_ = owned->size();
  owner_ = std::move(owned);
}

}  // namespace zuv
