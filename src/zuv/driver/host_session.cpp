/*
 * Runs the host side of a host-exchange session on one card. create checks the page size, lays the
 * pages out, refuses attach-order pages the card cannot take and allocates one arena. start runs
 * the startup handshake and attaches the pages in attach order. Each invoke needs as many attached
 * pages as the attach order lists; prepare finds the call, checks every slice, sizes the output,
 * copies the input in, poisons the output areas and writes the command word. drive then runs the
 * gs2 phase handshakes and collect copies the output slices out.
 */
#include "zuv/driver/host_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "zuv/common/little_endian.hpp"
#include "zuv/common/log.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/handshake.hpp"
#include "zuv/driver/registers.hpp"
#include "zuv/driver/sync_marks.hpp"

namespace zuv::driver {
namespace {

using package::HostCall;
using package::HostSlice;

constexpr const char* kTarget = "zuv_driver";
// Output areas are filled with this before a call, so that bytes the
// application did not write are recognisable.
constexpr std::byte kPoison{0xA5};

// Package validation never looks at file offsets: the end of a slice in its
// call's file may not fit 64 bits.
void check_file_range(const HostCall& call, const char* direction, std::size_t index,
                      const HostSlice& slice) {
  // A slice ending past 2^64, such as offset 2^64-16 with size 32, is refused here, so the sums in
  // file_length and the copies cannot wrap.
  if (!checked_add(slice.file_offset, slice.size)) {
    throw DriverError::invalid(
        fmt::format("host call {} {} slice {}: file offset {} plus size {} overflows", call.name,
                    direction, index, slice.file_offset, slice.size));
  }
}

// The length of a call's input or output file: the largest slice end (the
// ranges have been checked).
std::uint64_t file_length(const std::vector<HostSlice>& slices) {
  std::uint64_t length = 0;
  // Slices may leave gaps or overlap: slices at offset 0 size 8 and offset 16 size 4 give 20, and
  // output gap bytes stay zero from assign.
  for (const HostSlice& slice : slices) length = std::max(length, slice.file_offset + slice.size);
  return length;
}

}  // namespace

HostSession HostSession::create(Device& device, package::HostExchange protocol) {
  const long page_size = device.platform().page_size();
  // lay_out_host_pages rounds by masking with ~(page_size - 1), which is only right for a power of
  // two: 4096 & 4095 is 0 and passes, 3000 & 2999 is not and fails.
  if (page_size <= 0 || (page_size & (page_size - 1)) != 0) {
    throw DriverError::invalid("invalid host page size");
  }
  HostPageLayout layout = lay_out_host_pages(static_cast<std::uint64_t>(page_size), protocol.pages);
  // A page the card could never be given is refused before the arena is
  // allocated (and pre-faulted) for it. Missing pages are left to attach().
  for (const std::uint32_t index : protocol.attach_order) {
    const auto page = layout.pages.find(index);
    if (page != layout.pages.end()) Device::check_buffer_size_fits(page->second.size);
  }
  HostBuffer storage = HostBuffer::create(device.platform(), layout.arena_size);
  return HostSession(device, std::move(protocol), std::move(storage), std::move(layout.pages));
}

HostSession::HostSession(Device& device, package::HostExchange protocol, HostBuffer storage,
                         std::map<std::uint32_t, HostPageRange> pages)
    : device_(&device),
      protocol_(std::move(protocol)),
      storage_(std::move(storage)),
      pages_(std::move(pages)),
      attached_pages_(device) {}

HostSession::HostSession(HostSession&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)),
      protocol_(std::move(other.protocol_)),
      storage_(std::move(other.storage_)),
      pages_(std::move(other.pages_)),
      attached_pages_(std::move(other.attached_pages_)) {}

// The pages are detached, newest first, before the arena is unmapped:
// attached_pages_ is destroyed before storage_.
HostSession::~HostSession() = default;

// --- Start handshake ---

void HostSession::start() {
  log::info(kTarget, "starting host exchange session", {{"startup_mark", protocol_.startup_mark}});
  write_attach_prelude(*device_);
  release_startup(*device_);
  // The first host request is awaited before the pages are attached; after the gs2 acknowledgement
  // a second one is awaited before start returns.
  await_host_request(*device_);
  attach();
  acknowledge_device();
  await_host_request(*device_);
  log::info(kTarget, "host exchange session started");
}

void HostSession::attach() {
  log::info(kTarget, "attaching host exchange pages", {{"pages", protocol_.attach_order.size()}});
  // Clearing first means a repeated attach leaves only the attach order's pages, not earlier ones
  // as well.
  attached_pages_.detach_all_buffers();
  for (const std::uint32_t index : protocol_.attach_order) {
    const auto page = pages_.find(index);
    if (page == pages_.end()) {
      throw DriverError::invalid(fmt::format("missing host page {}", index));
    }
    attached_pages_.attach(index, storage_.bytes().subspan(page->second.offset, page->second.size));
  }
}

void HostSession::acknowledge_device() { write_sync_mark(*device_, reg::kGs2, 1); }

// --- Calls ---

HostBytes HostSession::invoke(std::string_view name, std::span<const std::uint8_t> input) {
  // Before start, or after an attach that threw part way, the counts differ and no call runs.
  if (attached_pages_.indexes().size() != protocol_.attach_order.size()) {
    throw DriverError::invalid("host session not attached");
  }
  HostBytes output;
  const HostCall& call = prepare(name, input, output);
  drive(call, output);
  return output;
}

const HostCall& HostSession::prepare(std::string_view name, std::span<const std::uint8_t> input,
                                     HostBytes& output) {
  const auto found = std::find_if(protocol_.calls.begin(), protocol_.calls.end(),
                                  [&](const HostCall& call) { return call.name == name; });
  if (found == protocol_.calls.end()) {
    throw DriverError::invalid(fmt::format("unknown host call {}", name));
  }
  const HostCall& call = *found;
  check_call_geometry(call);

  const std::uint64_t expected = file_length(call.inputs);
  // The input must be exactly the file length: with slices ending at 20, a 19- or 21-byte input is
  // refused.
  if (input.size() != expected) {
    throw DriverError::invalid(fmt::format("{} expects {} bytes", call.name, expected));
  }
  // Made before anything is copied, so that a size memory cannot hold
  // fails before the card is involved.
  try {
    // A 64-bit length may exceed what the vector can hold (length_error) or what memory can give
    // (bad_alloc from FallibleAllocator); both become an ENOMEM error.
    output.assign(file_length(call.outputs), 0);
  } catch (const std::bad_alloc&) {
    throw_io_error("allocate host call output", ENOMEM);
  } catch (const std::length_error&) {
    throw_io_error("allocate host call output", ENOMEM);
  }

  copy_input(call, input);
  poison_output(call);
  write_command_word(call.command);
  // The fence orders the arena writes before the gs2 handshake that hands the call to the card.
  device_->full_fence();
  return call;
}

// Slices come from a description that may never have been validated: every
// sum is checked and every slice must lie inside the arena before a byte of
// the call moves. A missing page is left to the copies, which name it.
void HostSession::check_call_geometry(const HostCall& call) const {
  const std::uint64_t arena_size = storage_.size();
  const auto inside_arena = [&](std::uint32_t index, std::uint64_t page_offset,
                                std::uint64_t size) {
    const auto page = pages_.find(index);
    // A missing page passes here so that page_bytes can report it as a missing input, output or
    // command page.
    if (page == pages_.end()) return true;
    const auto start = checked_add(page->second.offset, page_offset);
    const auto end = start ? checked_add(*start, size) : std::nullopt;
    // Only the arena end bounds a slice, not its page's size: a page at 4096 with page_offset 50
    // and size 100 needs an arena of at least 4246 bytes.
    return end && *end <= arena_size;
  };
  const auto check = [&](const std::vector<HostSlice>& slices, const char* direction) {
    for (std::size_t i = 0; i < slices.size(); ++i) {
      check_file_range(call, direction, i, slices[i]);
      if (!inside_arena(slices[i].page, slices[i].page_offset, slices[i].size)) {
        throw DriverError::invalid(fmt::format(
            "host call {} {} slice {} lies outside the page arena", call.name, direction, i));
      }
    }
  };
  check(call.inputs, "input");
  check(call.outputs, "output");
  // The command word's four bytes get the same check, since write_command_word relies on it.
  if (!inside_arena(protocol_.command_page, protocol_.command_offset, sizeof(std::uint32_t))) {
    throw DriverError::invalid("host call command word lies outside the page arena");
  }
}

std::span<std::byte> HostSession::page_bytes(std::uint32_t page, std::uint64_t page_offset,
                                             std::uint64_t size, const char* missing) {
  const auto found = pages_.find(page);
  if (found == pages_.end()) throw DriverError::invalid(missing);
  // The sum and subspan are in range because check_call_geometry has already checked this page and
  // offset.
  return storage_.bytes_mut().subspan(found->second.offset + page_offset, size);
}

void HostSession::copy_input(const HostCall& call, std::span<const std::uint8_t> input) {
  for (const HostSlice& slice : call.inputs) {
    const std::span<std::byte> target =
        page_bytes(slice.page, slice.page_offset, slice.size, "missing input page");
    if (!target.empty()) {
      // input.data() + file_offset is in bounds since the input's size equals the largest slice
      // end.
      std::memcpy(target.data(), input.data() + slice.file_offset, target.size());
    }
  }
}

void HostSession::poison_output(const HostCall& call) {
  for (const HostSlice& slice : call.outputs) {
    const std::span<std::byte> area =
        page_bytes(slice.page, slice.page_offset, slice.size, "missing output page");
    // Bytes the application leaves unwritten come back as 0xA5 in the output.
    std::fill(area.begin(), area.end(), kPoison);
  }
}

void HostSession::write_command_word(std::uint32_t command) {
  const std::span<std::byte> word = page_bytes(protocol_.command_page, protocol_.command_offset,
                                               sizeof command, "missing command page");
  store_le(word.data(), command);  // page_bytes gave exactly the word's bytes
}

void HostSession::drive(const HostCall& call, HostBytes& output) {
  log::info(kTarget, "invoking host exchange call",
            {{"call", call.name}, {"command", call.command}, {"phases", call.phases}});
  drive_handshake(call);
  collect(call, output);
  log::info(kTarget, "host exchange call completed",
            {{"call", call.name}, {"output_bytes", output.size()}});
}

void HostSession::drive_handshake(const HostCall& call) {
  // Each phase awaits a host request, acknowledges on gs2 and awaits the next; with zero phases no
  // handshake runs and collect follows at once.
  for (std::uint32_t phase = 0; phase < call.phases; ++phase) {
    await_host_request(*device_);
    acknowledge_device();
    try {
      await_host_request(*device_);
    } catch (const DriverError& error) {
      throw DriverError::timeout(fmt::format("host call {} phase {}/{}: {}", call.name, phase,
                                             call.phases, error.message()));
    }
  }
}

void HostSession::collect(const HostCall& call, HostBytes& output) {
  device_->full_fence();
  for (const HostSlice& slice : call.outputs) {
    const std::span<std::byte> area =
        page_bytes(slice.page, slice.page_offset, slice.size, "missing output page");
    // output holds the largest output slice end, so each copy fits; overlapping slices are copied
    // in order, the later one winning.
    if (!area.empty()) std::memcpy(output.data() + slice.file_offset, area.data(), area.size());
  }
}

}  // namespace zuv::driver
