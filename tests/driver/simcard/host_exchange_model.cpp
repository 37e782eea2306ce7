#include "simcard/host_exchange_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

namespace reg = driver::reg;

// The index of an attach-buffer request in the card's trace text, if it is one.
std::optional<std::uint32_t> attach_request_index(const std::string& text) {
  std::uint32_t index = 0;
  std::uint32_t size = 0;
  if (std::sscanf(text.c_str(), "request attach-buffer index=%" SCNu32 " size=%" SCNu32, &index, &size) != 2) {
    return std::nullopt;
  }
  return index;
}

}  // namespace

HostExchangeModel::HostExchangeModel(SimCard& card, package::HostExchange layout)
    : card_(card), layout_(std::move(layout)) {
  card_.on_write(reg::kGs2, [this](std::uint32_t value) { credit(value); });
}

HostExchangeModel::~HostExchangeModel() {
  TileLoaderModel& application = card_.tile_loader();
  card_.on_write(reg::kGs2, [&application](std::uint32_t value) { application.gs2_written(value); });
}

void HostExchangeModel::add_call(std::uint32_t command, std::uint32_t phases, Handler handler) {
  calls_[command] = Call{phases, std::move(handler)};
}

void HostExchangeModel::credit(std::uint32_t value) {
  if ((value & 0xFFFF) != 1) {
    card_.take_mark(reg::kGs2, value);  // not a credit (a clear or a preloaded count)
    return;
  }
  if (!attach_checked_) {
    check_attachment();
    attach_checked_ = true;
    card_.take_mark(reg::kGs2, value);
  } else {
    run_phase();
  }
}

// The attach-buffer requests since the last detach-all must follow the attach
// order, and each page must be reachable in full at a page boundary.
void HostExchangeModel::check_attachment() {
  activity_.push_back("attach check");
  std::vector<std::uint32_t> attached;
  for (const TraceEvent& event : card_.trace()) {
    if (event.kind != TraceKind::Request) continue;
    if (event.text.starts_with("request detach-all")) attached.clear();
    if (const auto index = attach_request_index(event.text)) attached.push_back(*index);
  }
  if (attached != layout_.attach_order) {
    violation(fmt::format("pages attached in the order [{}], expected [{}]", fmt::join(attached, ", "),
                          fmt::join(layout_.attach_order, ", ")));
  }
  for (const std::uint32_t index : layout_.attach_order) {
    const auto page = std::find_if(layout_.pages.rbegin(), layout_.pages.rend(),
                                   [&](const package::HostPage& candidate) { return candidate.index == index; });
    const auto buffer = card_.attached_buffer(index);
    if (!buffer) {
      violation(fmt::format("page {} not attached at the start handshake", index));
    } else if (page != layout_.pages.rend() && buffer->size() != page->size) {
      violation(fmt::format("page {} attached with {} bytes, expected {}", index, buffer->size(), page->size));
    } else if (reinterpret_cast<std::uintptr_t>(buffer->data()) % static_cast<std::uintptr_t>(card_.page_size()) != 0) {
      violation(fmt::format("page {} attached off a page boundary", index));
    }
  }
}

void HostExchangeModel::run_phase() {
  if (next_phase_ == 0) {
    if (!fenced_since_last_credit()) violation("command word handed over without a memory fence");
    Pages pages(*this);
    const std::vector<std::uint8_t> word = pages.read(layout_.command_page, layout_.command_offset, 4);
    command_ = 0;
    for (std::size_t i = 0; i < word.size(); ++i) command_ |= static_cast<std::uint32_t>(word[i]) << (8 * i);
  }
  const auto call = calls_.find(command_);
  if (call == calls_.end() || call->second.phases == 0) {
    violation(fmt::format("credit for command word 0x{:x}, which has no phases here", command_));
    card_.take_mark(reg::kGs2, 1);
    return;
  }
  const std::uint32_t phase = next_phase_;
  const std::uint32_t phases = call->second.phases;
  activity_.push_back(fmt::format("call 0x{:x} phase {}/{}", command_, phase, phases));
  if (call->second.handler) {
    Pages pages(*this);
    call->second.handler(phase, pages);
  }
  next_phase_ = phase + 1 == phases ? 0 : phase + 1;
  if (stalls_.contains({command_, phase})) {
    activity_.push_back("stalled");
    return;
  }
  card_.take_mark(reg::kGs2, 1);
}

bool HostExchangeModel::fenced_since_last_credit() const {
  const auto& trace = card_.trace();
  // The newest event is this credit's own write: look back to the previous
  // write of gs2.
  for (auto event = trace.rbegin() + (trace.empty() ? 0 : 1); event != trace.rend(); ++event) {
    if (event->kind == TraceKind::Fence) return true;
    if (event->kind == TraceKind::Write && event->text.starts_with("write 0x3030 ")) return false;
  }
  return true;  // the record was cleared since: nothing to hold against the host
}

// --- Pages ---

std::span<std::byte> HostExchangeModel::Pages::area(std::uint32_t page, std::uint64_t offset,
                                                    std::uint64_t size) const {
  const auto buffer = model_.card_.attached_buffer(page);
  if (!buffer) {
    model_.violation(fmt::format("the card reached for page {}, which is not attached", page));
    return {};
  }
  if (offset > buffer->size() || size > buffer->size() - offset) {
    model_.violation(fmt::format("the card reached beyond page {}: {} bytes at {}", page, size, offset));
    return {};
  }
  return buffer->subspan(offset, size);
}

std::vector<std::uint8_t> HostExchangeModel::Pages::read(std::uint32_t page, std::uint64_t offset,
                                                         std::uint64_t size) const {
  std::vector<std::uint8_t> bytes(size);
  const std::span<std::byte> source = area(page, offset, size);
  if (!source.empty()) std::memcpy(bytes.data(), source.data(), source.size());
  return bytes;
}

void HostExchangeModel::Pages::write(std::uint32_t page, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::span<std::byte> target = area(page, offset, bytes.size());
  if (!target.empty()) std::memcpy(target.data(), bytes.data(), target.size());
}

}  // namespace zuv::simcard
