#pragma once
// Host memory the card holds under buffer indexes, for a run that gives it
// several pieces: every attachment is preceded by the prelude the card
// expects, and every index held is detached again, newest first, when the
// holder goes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "zuv/driver/device.hpp"

namespace zuv::driver {

// The prelude, then the attachment of `bytes` under `index`.
void attach_host_page(Device& device, std::uint32_t index, std::span<const std::byte> bytes);

class HostAttachments {
 public:
  // `held`: indexes detached with the others whether or not their
  // attachment is ever made, oldest first.
  explicit HostAttachments(Device& device, std::initializer_list<std::uint32_t> held = {});
  ~HostAttachments() { detach(); }
  HostAttachments(HostAttachments&& other) noexcept;
  HostAttachments(const HostAttachments&) = delete;
  HostAttachments& operator=(const HostAttachments&) = delete;
  HostAttachments& operator=(HostAttachments&&) = delete;

  // attach_host_page, and the index held once the card has the bytes. When
  // the prelude or the attachment is refused, every index held is detached,
  // newest first, before the failure is passed on.
  void attach(std::uint32_t index, std::span<const std::byte> bytes);

  // Asks the driver to drop every host buffer of the device; none is held
  // afterwards.
  void detach_all_buffers();

  // Detaches the indexes held, newest first, ignoring the results; none is
  // held afterwards.
  void detach() noexcept;

  // The indexes held, oldest first.
  const std::vector<std::uint32_t>& indexes() const noexcept { return held_; }

 private:
  Device* device_;  // null once moved from
  std::vector<std::uint32_t> held_;
};

}  // namespace zuv::driver
