#pragma once
// Host memory the card can be given access to.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zuv/driver/device.hpp"
#include "zuv/driver/platform.hpp"

namespace zuv::driver {

// Page-aligned, pre-faulted, zero-filled memory; unmapped when destroyed.
// Destroying it does not detach it: whoever attached it detaches it first.
class HostBuffer {
 public:
  // Fails with the I/O error "allocate pinned host buffer", also for size 0.
  static HostBuffer create(Platform& platform, std::uint64_t size);

  ~HostBuffer();
  HostBuffer(HostBuffer&& other) noexcept;
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  HostBuffer& operator=(HostBuffer&&) = delete;

  std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }
  std::span<std::byte> bytes_mut() noexcept { return {data_, size_}; }
  std::uint64_t size() const noexcept { return size_; }

  // Attaches the whole buffer to the card under `index`.
  void attach(Device& device, std::uint32_t index) const;

 private:
  HostBuffer(Platform& platform, std::byte* data, std::uint64_t size)
      : platform_(&platform), data_(data), size_(size) {}

  Platform* platform_;
  std::byte* data_;  // null once moved from
  std::uint64_t size_;
};

// Host memory attached under an index for as long as this lives.
class BufferAttachment {
 public:
  BufferAttachment(Device& device, std::uint32_t index, const std::byte* address,
                   std::uint64_t size);
  ~BufferAttachment();  // detaches the index; the result is ignored
  BufferAttachment(const BufferAttachment&) = delete;
  BufferAttachment& operator=(const BufferAttachment&) = delete;

 private:
  Device& device_;
  std::uint32_t index_;
};

}  // namespace zuv::driver
