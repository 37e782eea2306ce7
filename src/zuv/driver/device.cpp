/*
 * Opens a card through the given Platform, maps its configuration window and attaches the card,
 * then serves kernel-driver requests on the node and bounds-tested register accesses on the
 * window. open builds the Device only once both the node and the mapping exist, so a later failure
 * is undone by the destructor. Every failed ioctl becomes an Io DriverError carrying errno.
 */
#include "zuv/driver/device.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>

#include <cerrno>
#include <string>
#include <utility>

#include "zuv/common/log.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::driver {
namespace {

constexpr const char* kTarget = "zuv_driver";

// The start-up request of the control unit; its reply must carry the same
// high half in its first word.
constexpr MailboxMessage kResetRequest{{0x4078020E, 0, 0, 0, 0}};

}  // namespace

Device Device::open(Platform& platform, std::string_view path) {
  log::info(kTarget, "opening ZUV device", {{"path", path}});
  // The path is passed on as a C string, which would end at an embedded NUL and name a different
  // file.
  if (path.find('\0') != std::string_view::npos) throw DriverError::invalid("NUL in path");
  const std::string terminated(path);

  Node node(platform.open(terminated.c_str(), O_RDWR | O_CLOEXEC), PlatformClose{&platform});
  if (!node.valid()) throw_io_error("open ZUV device", errno);

  void* config =
      platform.mmap(nullptr, reg::kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, node.get(), 0);
  // The error is taken before the node closes, which may change errno.
  if (config == MAP_FAILED) throw_io_error("map configuration BAR", errno);

  // From here the device owns both; a failure below releases them.
  Device device(platform, std::move(node), static_cast<std::byte*>(config));
  device.ioctl_value(request::kAttach, 0, "attach ZUV");
  device.ioctl_value(request::kSetId, 0, "set ZUV ID");
  log::info(kTarget, "ZUV device attached", {{"path", terminated.c_str()}});
  // The moved-from Device is left with a null window, so its destructor unmaps nothing.
  return device;
}

// Takes the window and nulls other's, so only one object ever unmaps it; the platform pointer is
// shared, not owned.
Device::Device(Device&& other) noexcept
    : platform_(other.platform_),
      node_(std::move(other.node_)),
      config_(std::exchange(other.config_, nullptr)) {}

// The node closes after the window is unmapped, as a member.
Device::~Device() {
  if (config_ != nullptr) platform_->munmap(config_, reg::kWindowSize);
}

void Device::ioctl_value(std::uint64_t request, std::uint64_t value, const char* operation) {
  // Any nonzero return counts as a failure and is reported with the errno left by the call.
  if (platform_->ioctl(node_.get(), request, static_cast<std::uintptr_t>(value)) != 0) {
    throw_io_error(operation, errno);
  }
}

void Device::ioctl_pointer(std::uint64_t request, const void* value, const char* operation) {
  if (platform_->ioctl(node_.get(), request, reinterpret_cast<std::uintptr_t>(value)) != 0) {
    throw_io_error(operation, errno);
  }
}

void Device::initialize() {
  log::info(kTarget, "initializing ZUV device");
  ioctl_value(request::kStopMonitoring, 0, "stop monitoring");
  const MailboxMessage reply = mailbox(kResetRequest);
  // Monitoring stays stopped across the reset exchange. A reply whose first word differs from the
  // request's in its upper 16 bits throws before any later request is sent.
  if ((reply.words[0] >> 16) != (kResetRequest.words[0] >> 16)) {
    throw DriverError::invalid("unexpected ZCU reset response");
  }
  ioctl_value(request::kStartMonitoring, 0, "start monitoring");
  ioctl_value(request::kAccumulateErrors, 0, "accumulate errors");
  ioctl_value(request::kNotifyReset, 0, "notify reset");
  // The request takes a pointer, so the ID lives in a local that outlasts the call.
  const std::uint32_t secondary_id = 0;
  ioctl_pointer(request::kSetSecondaryId, &secondary_id, "set secondary ZUV ID");
  log::info(kTarget, "ZUV device initialized");
}

MailboxMessage Device::mailbox(const MailboxMessage& request) {
  MailboxMessage response;
  // The driver receives the addresses of both messages and writes the reply into response, which
  // is returned only when the request succeeds.
  const MailboxArgument argument{reinterpret_cast<std::uintptr_t>(&request),
                                 reinterpret_cast<std::uintptr_t>(&response)};
  ioctl_pointer(request::kMailbox, &argument, "ZCU mailbox transaction");
  return response;
}

void Device::check_buffer_size_fits(std::uint64_t size) {
  // 0xFFFFFFFF bytes passes and 0x100000000 is refused, so the 32-bit cast in attach_buffer never
  // truncates.
  if (size > 0xFFFFFFFFu) throw DriverError::invalid("host buffer too large");
}

void Device::attach_buffer(std::uint32_t index, const std::byte* address, std::uint64_t size) {
  check_buffer_size_fits(size);
  if (size == 0) throw DriverError::invalid("empty host buffer");
  const AttachBufferData data{index, static_cast<std::uint32_t>(size),
                              reinterpret_cast<std::uintptr_t>(address)};
  ioctl_pointer(request::kAttachBuffer, &data, "attach host buffer");
}

void Device::detach_buffer(std::uint32_t index) noexcept {
  // The raw ioctl result is dropped and nothing throws, so this can run in destructors.
  platform_->ioctl(node_.get(), request::kDetachBuffer, index);
}

void Device::detach_all_buffers() {
  ioctl_value(request::kDetachAllBuffers, 0, "detach all host buffers");
}

void Device::check_offset(std::uint32_t offset) {
  if (offset % 4 != 0 || offset > reg::kLastOffset) {
    throw DriverError::invalid(fmt::format("configuration offset 0x{:x}", offset));
  }
}

std::uint32_t Device::read_config(std::uint32_t offset) {
  check_offset(offset);
  return platform_->read32(config_, offset);
}

void Device::write_config(std::uint32_t offset, std::uint32_t value) {
  check_offset(offset);
  platform_->write32(config_, offset, value);
}

void Device::full_fence() { platform_->full_fence(); }

}  // namespace zuv::driver
