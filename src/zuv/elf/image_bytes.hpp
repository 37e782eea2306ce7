#pragma once
// The byte buffer of a linked image. Objects may declare sections far larger
// than themselves (an SHT_NOBITS section costs no file bytes), so the buffer
// comes zeroed from calloc, which maps large blocks lazily instead of writing
// every byte; a size that cannot be had throws std::bad_alloc.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace zuv::elf {

class ImageBytes {
 public:
  ImageBytes() = default;
  explicit ImageBytes(std::size_t size);

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::uint8_t* begin() { return data(); }
  std::uint8_t* end() { return data() + size_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::uint8_t& operator[](std::size_t index) { return bytes_[index]; }
  std::uint8_t operator[](std::size_t index) const { return bytes_[index]; }

  operator std::span<std::uint8_t>() { return {data(), size_}; }
  operator std::span<const std::uint8_t>() const { return {data(), size_}; }

 private:
  struct Free {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
  };
  std::unique_ptr<std::uint8_t[], Free> bytes_;
  std::size_t size_ = 0;
};

}  // namespace zuv::elf
