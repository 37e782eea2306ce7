#pragma once
// The host side of an application's host-exchange protocol on one card: the
// pages of its description laid out in one pinned arena, attached to the card
// during a start handshake, and host calls that move their input bytes in,
// hand the card a command word, run one handshake on gs2 per phase and move
// the output bytes out.
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "zuv/driver/device.hpp"
#include "zuv/driver/host_attachments.hpp"
#include "zuv/driver/host_buffer.hpp"
#include "zuv/driver/host_bytes.hpp"
#include "zuv/driver/host_pages.hpp"
#include "zuv/package/model.hpp"

namespace zuv::driver {

class HostSession {
 public:
  // Lays the pages out and allocates the arena; nothing reaches the card. A
  // description without pages fails here, as a zero-size host buffer does,
  // and so does one whose attach order names a page above 32 bits, before
  // anything is allocated.
  static HostSession create(Device& device, package::HostExchange protocol);

  // Detaches the pages it attached, newest first, then unmaps the arena.
  ~HostSession();
  HostSession(HostSession&& other) noexcept;
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;
  HostSession& operator=(HostSession&&) = delete;

  // The start handshake, with the pages attached in the description's attach
  // order in the middle of it. Comes before the first call.
  void start();

  // Runs the first call of the description named `name` with `input` as its
  // input bytes and returns its output bytes.
  HostBytes invoke(std::string_view name, std::span<const std::uint8_t> input);

  const std::map<std::uint32_t, HostPageRange>& pages() const noexcept { return pages_; }
  std::span<const std::byte> arena() const noexcept { return storage_.bytes(); }
  const std::vector<std::uint32_t>& attached_pages() const noexcept {
    return attached_pages_.indexes();
  }

 private:
  HostSession(Device& device, package::HostExchange protocol, HostBuffer storage,
              std::map<std::uint32_t, HostPageRange> pages);

  void attach();
  const package::HostCall& prepare(std::string_view name, std::span<const std::uint8_t> input,
                                   HostBytes& output);
  void check_call_geometry(const package::HostCall& call) const;
  void copy_input(const package::HostCall& call, std::span<const std::uint8_t> input);
  void poison_output(const package::HostCall& call);
  void write_command_word(std::uint32_t command);
  void drive(const package::HostCall& call, HostBytes& output);
  void drive_handshake(const package::HostCall& call);
  void collect(const package::HostCall& call, HostBytes& output);
  void acknowledge_device();
  // The arena bytes of `size` bytes at `page_offset` into `page`.
  std::span<std::byte> page_bytes(std::uint32_t page, std::uint64_t page_offset, std::uint64_t size,
                                  const char* missing);

  Device* device_;  // null once moved from
  package::HostExchange protocol_;
  HostBuffer storage_;
  std::map<std::uint32_t, HostPageRange> pages_;
  HostAttachments attached_pages_;
};

}  // namespace zuv::driver
