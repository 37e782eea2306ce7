/*
 * Allocates private, anonymous, pre-faulted memory through the platform and unmaps it on
 * destruction. HostBuffer::attach lends it to the card with no matching detach, while
 * BufferAttachment pairs an attach in its constructor with a detach in its destructor.
 */
#include "zuv/driver/host_buffer.hpp"

#include <sys/mman.h>

#include <cerrno>

#include "zuv/driver/error.hpp"

namespace zuv::driver {

HostBuffer HostBuffer::create(Platform& platform, std::uint64_t size) {
  // A length of 0 makes mmap fail, and that failure surfaces as the I/O error.
  void* data = platform.mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (data == MAP_FAILED) throw_io_error("allocate pinned host buffer", errno);
  // An anonymous mapping comes zero-filled: writing the zeros again would
  // only cost a pass over the whole buffer.
  return HostBuffer(platform, static_cast<std::byte*>(data), size);
}

HostBuffer::HostBuffer(HostBuffer&& other) noexcept
    : platform_(other.platform_), data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

HostBuffer::~HostBuffer() {
  if (data_ != nullptr) platform_->munmap(data_, static_cast<std::size_t>(size_));
}

void HostBuffer::attach(Device& device, std::uint32_t index) const { device.attach_buffer(index, data_, size_); }

BufferAttachment::BufferAttachment(Device& device, std::uint32_t index, const std::byte* address, std::uint64_t size)
    : device_(device), index_(index) {
  // If the attach throws, no object exists, so the destructor's detach never runs for an index
  // that was never attached.
  device_.attach_buffer(index, address, size);
}

BufferAttachment::~BufferAttachment() { device_.detach_buffer(index_); }

}  // namespace zuv::driver
