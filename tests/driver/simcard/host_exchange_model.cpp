/*
 * Plays the application side of the host exchange on the simulated card. Each host write to gs2
 * reaches credit(). The first credit of 1 triggers check_attachment(), and each later one runs one
 * phase of a call through run_phase(). run_phase() reads the command word when a call begins, runs
 * the test's handler through a Pages view, and clears gs2 unless that phase is set to stall. Pages
 * reaches host memory only through the attached buffers, and turns any out-of-range access into a
 * violation rather than touching memory. Destroying the model hands gs2 back to the tile loader.
 */
#include "simcard/host_exchange_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "simcard/card_protocol.hpp"
#include "simcard/findings_log.hpp"
#include "zuv/common/little_endian.hpp"

namespace zuv::simcard {

HostExchangeModel::HostExchangeModel(SimCard& card, package::HostExchange layout)
    : card_(card), layout_(std::move(layout)) {
  card_.on_write(card::kGs2, [this](std::uint32_t value) { credit(value); });
}

HostExchangeModel::~HostExchangeModel() {
  TileLoaderModel& application = card_.tile_loader();
  // The tile loader is captured by reference, so the card must outlive this handler.
  card_.on_write(card::kGs2,
                 [&application](std::uint32_t value) { application.gs2_written(value); });
}

void HostExchangeModel::add_call(std::uint32_t command, std::uint32_t phases, Handler handler) {
  // Adding a command again replaces its phase count and handler.
  calls_[command] = Call{phases, std::move(handler)};
}

void HostExchangeModel::credit(std::uint32_t value) {
  // Any value other than 1 is treated as a clear. A nonzero mark is also reported, but the clear
  // is still taken.
  if ((value & card::kMarkMask) != 1) {
    if ((value & card::kMarkMask) != 0) {
      violation(
          fmt::format("host wrote {} to gs2; the host session answers the card with 1", value));
    }
    card_.take_mark(card::kGs2, value);  // a clear
    return;
  }
  const TileLoaderModel& application = card_.tile_loader();
  // This is reported at most once per model.
  if (application.stage() == TileLoaderModel::Stage::Running && !application.started() &&
      !start_reported_) {
    start_reported_ = true;
    violation("host answered on gs2 before it started the application with its mark on gs1");
  }
  if (!attach_checked_) {
    check_attachment();
    attach_checked_ = true;
    // The attach check is answered at once, with no handler run.
    card_.take_mark(card::kGs2, value);
  } else {
    run_phase();
  }
}

// The attach-buffer requests since the last detach-all must follow the attach
// order, and each page must be reachable in full at a page boundary.
void HostExchangeModel::check_attachment() {
  activity_.push_back("attach check");
  const std::vector<std::uint32_t>& attached = card_.attached_since_detach_all();
  // The whole request sequence is compared, so a repeated or extra attach is reported too.
  if (attached != layout_.attach_order) {
    violation(fmt::format("pages attached in the order [{}], expected [{}]",
                          fmt::join(attached, ", "), fmt::join(layout_.attach_order, ", ")));
  }
  for (const std::uint32_t index : layout_.attach_order) {
    // Searching from the back means that when the description lists an index twice, its last entry
    // sets the expected size.
    const auto page =
        std::find_if(layout_.pages.rbegin(), layout_.pages.rend(),
                     [&](const package::HostPage& candidate) { return candidate.index == index; });
    const auto buffer = card_.attached_buffer(index);
    if (!buffer) {
      violation(fmt::format("page {} not attached at the start handshake", index));
    } else if (page != layout_.pages.rend() && buffer->size() != page->size) {
      violation(fmt::format("page {} attached with {} bytes, expected {}", index, buffer->size(),
                            page->size));
    } else if (reinterpret_cast<std::uintptr_t>(buffer->data()) %
                   static_cast<std::uintptr_t>(card_.page_size()) !=
               0) {
      violation(fmt::format("page {} attached off a page boundary", index));
    }
  }
}

void HostExchangeModel::run_phase() {
  // The command word is read only when a call begins, so changing it in the middle of a call has
  // no effect.
  if (next_phase_ == 0) {
    if (!card_.fenced_before_write()) violation("command word handed over without a memory fence");
    Pages pages(*this);
    const std::vector<std::uint8_t> word =
        pages.read(layout_.command_page, layout_.command_offset, 4);
    command_ = load_le<std::uint32_t>(word.data());  // read gave exactly the word's bytes
    check_outputs_marked();
  }
  const auto call = calls_.find(command_);
  // Unknown commands still clear gs2, so the host is not left waiting. next_phase_ stays 0, so the
  // next credit reads the command word again.
  if (call == calls_.end() || call->second.phases == 0) {
    violation(fmt::format("credit for command word 0x{:x}, which has no phases here", command_));
    card_.take_mark(card::kGs2, 1);
    return;
  }
  const std::uint32_t phase = next_phase_;
  const std::uint32_t phases = call->second.phases;
  activity_.push_back(fmt::format("call 0x{:x} phase {}/{}", command_, phase, phases));
  if (call->second.handler) {
    Pages pages(*this);
    call->second.handler(phase, pages);
  }
  // Worked example: for phases = 2, the phase goes 0, then 1, then back to 0, ready for a new
  // call.
  next_phase_ = phase + 1 == phases ? 0 : phase + 1;
  // The phase counter has already advanced, so a stalled phase is never rerun; gs2 is simply never
  // cleared after it.
  if (stalls_.contains({command_, phase})) {
    activity_.push_back("stalled");
    return;
  }
  card_.take_mark(card::kGs2, 1);
}

// Before a call the host fills its output areas with the marker byte, so
// that what the application leaves unwritten is recognisable (the command
// word may lie over them).
void HostExchangeModel::check_outputs_marked() {
  const auto call = std::find_if(
      layout_.calls.begin(), layout_.calls.end(),
      [&](const package::HostCall& candidate) { return candidate.command == command_; });
  if (call == layout_.calls.end()) return;
  for (const package::HostSlice& slice : call->outputs) {
    const auto buffer = card_.attached_buffer(slice.page);
    // Slices that are not attached or do not fit are skipped. The size is compared against the
    // remaining space, so that offset plus size cannot overflow.
    if (!buffer || slice.page_offset > buffer->size() ||
        slice.size > buffer->size() - slice.page_offset)
      continue;
    for (std::uint64_t at = slice.page_offset; at < slice.page_offset + slice.size; ++at) {
      // Bytes under the four-byte command word are exempt, since the host has just written the
      // command there.
      const bool command_word = slice.page == layout_.command_page &&
                                at >= layout_.command_offset &&
                                at - layout_.command_offset < sizeof(std::uint32_t);
      if (!command_word && (*buffer)[at] != kOutputMarker) {
        violation(fmt::format(
            "call 0x{:x}: output byte {} of page {} is 0x{:x} when the call begins, expected the "
            "marker 0x{:x}",
            command_, at, slice.page, std::to_integer<unsigned>((*buffer)[at]),
            std::to_integer<unsigned>(kOutputMarker)));
        // Only the first unmarked byte of each slice is reported.
        break;
      }
    }
  }
}

void HostExchangeModel::violation(std::string text) {
  // Each violation also goes to the findings log when that log is enabled.
  record_finding(text);
  violations_.push_back(std::move(text));
}

// --- Pages ---

std::span<std::byte> HostExchangeModel::Pages::area(std::uint32_t page, std::uint64_t offset,
                                                    std::uint64_t size) const {
  const auto buffer = model_.card_.attached_buffer(page);
  if (!buffer) {
    model_.violation(fmt::format("the card reached for page {}, which is not attached", page));
    // Failure returns an empty span: read() then gives zeros and write() changes nothing.
    return {};
  }
  if (offset > buffer->size() || size > buffer->size() - offset) {
    model_.violation(
        fmt::format("the card reached beyond page {}: {} bytes at {}", page, size, offset));
    return {};
  }
  return buffer->subspan(offset, size);
}

std::vector<std::uint8_t> HostExchangeModel::Pages::read(std::uint32_t page, std::uint64_t offset,
                                                         std::uint64_t size) const {
  // The vector is zero-filled, so a rejected area still returns size bytes.
  std::vector<std::uint8_t> bytes(size);
  const std::span<std::byte> source = area(page, offset, size);
  if (!source.empty()) std::memcpy(bytes.data(), source.data(), source.size());
  return bytes;
}

void HostExchangeModel::Pages::write(std::uint32_t page, std::uint64_t offset,
                                     std::span<const std::uint8_t> bytes) {
  const std::span<std::byte> target = area(page, offset, bytes.size());
  // Copying target.size() bytes is all or nothing, because area() returns either the full
  // requested span or an empty one.
  if (!target.empty()) std::memcpy(target.data(), bytes.data(), target.size());
}

}  // namespace zuv::simcard
