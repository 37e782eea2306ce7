/*
 * Allocates the zeroed buffer; size zero leaves it null, and a failed calloc throws
 * std::bad_alloc.
 */
#include "zuv/elf/image_bytes.hpp"

#include <new>

namespace zuv::elf {

ImageBytes::ImageBytes(std::size_t size) : size_(size) {
  if (size == 0) return;
  bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
  if (!bytes_) throw std::bad_alloc();
}

}  // namespace zuv::elf
