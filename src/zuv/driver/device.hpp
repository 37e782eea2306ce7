#pragma once
// One open card: the descriptor of its device node, the kernel-driver
// requests sent on it, and the shared mapping of its configuration window
// with the bounds-tested register access on which every other device
// operation rests. Everything else (marks, configuration images, tile debug,
// host buffers, the loader, the host session) borrows the one Device of a
// run and is released before it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "zuv/common/file_descriptor.hpp"
#include "zuv/driver/platform.hpp"
#include "zuv/driver/requests.hpp"

namespace zuv::driver {

class Device {
 public:
  // Opens the node read-write, maps the configuration window and attaches
  // the card; nothing stays open or mapped when it fails.
  static Device open(Platform& platform, std::string_view path);

  // Unmaps the window and closes the node; results are not checked.
  ~Device();
  Device(Device&& other) noexcept;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  Device& operator=(Device&&) = delete;

  Platform& platform() const noexcept { return *platform_; }

  // --- Kernel-driver requests ---

  // The card start-up sequence; it has no undo.
  void initialize();
  // One control-unit mailbox transaction; returns the reply as the driver left it.
  MailboxMessage mailbox(const MailboxMessage& request);
  // Gives the card access to `size` bytes of host memory at `address` under `index`.
  void attach_buffer(std::uint32_t index, const std::byte* address, std::uint64_t size);
  // Refuses a size the attach request cannot carry (above 32 bits), so that
  // callers can find out before they allocate the memory.
  static void check_buffer_size_fits(std::uint64_t size);
  // Asks the driver to drop `index`; the result is ignored.
  void detach_buffer(std::uint32_t index) noexcept;
  void detach_all_buffers();
  void ioctl_value(std::uint64_t request, std::uint64_t value, const char* operation);
  void ioctl_pointer(std::uint64_t request, const void* value, const char* operation);

  // --- Configuration window ---

  // Refuses an offset that is not a multiple of 4 or lies beyond the window.
  static void check_offset(std::uint32_t offset);
  // One aligned 32-bit access of a register, after check_offset.
  std::uint32_t read_config(std::uint32_t offset);
  void write_config(std::uint32_t offset, std::uint32_t value);
  // Orders host-memory writes before the register write that hands them to
  // the card, and the card's writes before the host reads them.
  void full_fence();

 private:
  // The node is closed through the platform that opened it.
  struct PlatformClose {
    Platform* platform = nullptr;
    int operator()(int fd) const noexcept { return platform->close(fd); }
  };
  using Node = UniqueFd<PlatformClose>;

  Device(Platform& platform, Node node, std::byte* config)
      : platform_(&platform), node_(std::move(node)), config_(config) {}

  Platform* platform_;
  Node node_;
  std::byte* config_;  // null once moved from
};

}  // namespace zuv::driver
