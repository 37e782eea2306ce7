/*
 * Keeps a list of the buffer indexes the card holds. Each successful attach appends to it, and
 * detaching walks it backwards. A failed attach detaches everything already held, including
 * indexes given to the constructor.
 */
#include "zuv/driver/host_attachments.hpp"

#include <utility>

#include "zuv/driver/handshake.hpp"

namespace zuv::driver {

void attach_host_page(Device& device, std::uint32_t index, std::span<const std::byte> bytes) {
  write_attach_prelude(device);
  device.attach_buffer(index, bytes.data(), bytes.size());
}

HostAttachments::HostAttachments(Device& device, std::initializer_list<std::uint32_t> held)
    : device_(&device), held_(held) {}

HostAttachments::HostAttachments(HostAttachments&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)), held_(std::exchange(other.held_, {})) {}

void HostAttachments::attach(std::uint32_t index, std::span<const std::byte> bytes) {
  // Room is made before the request: once the card holds the bytes, holding
  // the index cannot fail.
  held_.push_back(index);
  try {
    attach_host_page(*device_, index, bytes);
  } catch (...) {
    held_.pop_back();
    detach();
    throw;
  }
}

void HostAttachments::detach_all_buffers() {
  device_->detach_all_buffers();
  // Cleared only after the request succeeds. If the request throws, the indexes stay held and the
  // destructor detaches them one by one.
  held_.clear();
}

void HostAttachments::detach() noexcept {
  if (device_ != nullptr) {
    for (auto index = held_.rbegin(); index != held_.rend(); ++index) {
      device_->detach_buffer(*index);
    }
  }
  held_.clear();
}

}  // namespace zuv::driver
