#include "simcard/tile_loader_model.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include "simcard/sim_card.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

namespace reg = driver::reg;

constexpr std::uint32_t kBatchTiles = 64;
constexpr std::uint64_t kTransportBytes = 0x2842000;
constexpr std::uint64_t kTableBytes = 512;
constexpr std::uint64_t kFramesOffset = 0x1000;
constexpr std::uint64_t kFrameSize = 1024;
constexpr std::uint64_t kPayload = 992;
constexpr std::uint64_t kPayloadOffset = 16;
constexpr std::uint64_t kTrailerOffset = 1008;
constexpr std::uint32_t kLastFrame = 0x08000000;
// The bootloader expects every image to cover at least this much.
constexpr std::uint64_t kMinImageBytes = 0x4134;

// Exchange-buffer settings while tiles stream in: 0 to 7 operational, 8 to
// 15 parked, ccsr bits 1 and 10 clear.
constexpr std::uint32_t kOperationalPrimary = 0x2;
constexpr std::uint32_t kParked = 0x7FFFFFA;
constexpr std::uint32_t kCcsrLoadBits = 0x402;

std::uint32_t u32_at(std::span<const std::byte> bytes, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + i]);
  return value;
}

bool all_equal(std::span<const std::byte> bytes, std::byte value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](std::byte b) { return b == value; });
}

std::uint32_t exchange_buffer_register(std::uint32_t n) {
  return n < 8 ? 0x5404 + 0x400 * n : 0x1B804 + 0x400 * (n - 8);
}

}  // namespace

void TileLoaderModel::violation(const std::string& text) { card_.violation(text); }

void TileLoaderModel::bootloader_installed(std::uint32_t tiles) {
  stage_ = Stage::Batches;
  expected_batches_ = (tiles + kBatchTiles - 1) / kBatchTiles;
  loader_marks_ = 0;
  batch_tables_.clear();
  tiles_.clear();
  arrival_.clear();
  release_mark_.reset();
  marks_after_release_.clear();
  credits_.clear();
}

void TileLoaderModel::gs1_written(std::uint32_t value) {
  const std::uint32_t mark = value & 0xFFFF;
  if (stage_ == Stage::NoBootloader) {
    card_.take_mark(reg::kGs1, value);
    return;
  }
  if (stage_ == Stage::Running) {
    marks_after_release_.push_back(mark);
    card_.take_mark(reg::kGs1, value);
    return;
  }

  const std::size_t index = loader_marks_++;
  if (stage_ == Stage::Batches) {
    if (!card_.fenced_) violation(fmt::format("loader mark {} without a memory fence before it", index));
    if (mark != 1) violation(fmt::format("loader mark {} is {}, not 1", index, mark));
    const auto transport = card_.attached_buffer(0);
    if (!transport) {
      violation(fmt::format("loader mark {} without host buffer 0 attached", index));
    } else if (transport->size() >= kFrameSize && all_equal(transport->first(kFrameSize), std::byte{0xFF})) {
      take_sentinel(*transport);
    } else {
      take_batch(*transport);
    }
  } else {
    release_mark_ = mark;
    stage_ = Stage::Running;
  }
  card_.fenced_ = false;
  if (stalled_mark_ != index) card_.take_mark(reg::kGs1, value);
}

void TileLoaderModel::gs1_read(std::uint32_t stored) {
  if (raise_armed_ && stored == 0) {
    raise_armed_ = false;
    card_.registers_[reg::kGs1] = 1;  // seen by the host's next read
  }
}

void TileLoaderModel::gs2_written(std::uint32_t value) {
  if (stage_ != Stage::Running || value == 0) {
    card_.take_mark(reg::kGs2, value);
    return;
  }
  credits_.push_back(value);
  count_down_credit();
}

// The running application takes one credit per synchronization; a new host
// write starts a new count.
void TileLoaderModel::count_down_credit() {
  const std::uint64_t write = card_.host_writes_[reg::kGs2];
  card_.after(card_.hsp_clear_delay_, [this, write] {
    if (card_.host_writes_[reg::kGs2] != write) return;
    std::uint32_t& credits = card_.registers_[reg::kGs2];
    if (credits == 0) return;
    if (--credits != 0) count_down_credit();
  });
}

void TileLoaderModel::check_loading_registers() {
  for (std::uint32_t n = 0; n < 16; ++n) {
    const std::uint32_t expected = n < 8 ? kOperationalPrimary : kParked;
    const std::uint32_t observed = card_.register_value(exchange_buffer_register(n));
    if (observed != expected) {
      violation(fmt::format("batch {}: exchange buffer {} is 0x{:x}, not 0x{:x}", batch_tables_.size(), n, observed,
                            expected));
    }
  }
  if ((card_.register_value(reg::kCcsr) & kCcsrLoadBits) != 0) {
    violation(fmt::format("batch {}: ccsr bits 1 and 10 set while tiles stream in", batch_tables_.size()));
  }
}

void TileLoaderModel::take_batch(std::span<const std::byte> transport) {
  const std::size_t batch = batch_tables_.size();
  if (batch >= expected_batches_) violation(fmt::format("batch {} beyond the {} batches", batch, expected_batches_));
  check_loading_registers();
  if (transport.size() != kTransportBytes) {
    violation(fmt::format("batch {}: transport buffer of {} bytes", batch, transport.size()));
    if (transport.size() < kFramesOffset) return;
  }
  if (!all_equal(transport.subspan(kTableBytes, kFramesOffset - kTableBytes), std::byte{0})) {
    violation(fmt::format("batch {}: bytes after the batch table are not zero", batch));
  }

  std::vector<BatchEntry> table;
  std::uint64_t expected_offset = kFramesOffset;
  for (std::uint32_t slot = 0; slot < kBatchTiles; ++slot) {
    const BatchEntry entry{u32_at(transport, 8 * slot), u32_at(transport, 8 * slot + 4)};
    table.push_back(entry);
    const std::uint64_t end = entry.offset + std::uint64_t{entry.frames} * kFrameSize;
    if (entry.offset != expected_offset || entry.frames == 0 || end > transport.size()) {
      violation(fmt::format("batch {} slot {}: {} frames at 0x{:x}, expected frames at 0x{:x}", batch, slot,
                            entry.frames, entry.offset, expected_offset));
      batch_tables_.push_back(std::move(table));
      return;
    }
    take_slot(transport, slot, entry);
    expected_offset = end;
  }
  if (!all_equal(transport.subspan(expected_offset), std::byte{0})) {
    violation(fmt::format("batch {}: transport not zero after the last frame", batch));
  }
  batch_tables_.push_back(std::move(table));
  if (raise_after_last_batch_ && batch_tables_.size() == expected_batches_) raise_armed_ = true;
}

void TileLoaderModel::take_slot(std::span<const std::byte> transport, std::uint32_t slot, const BatchEntry& entry) {
  const std::size_t batch = batch_tables_.size();
  const std::uint32_t tile = u32_at(transport, entry.offset + 4);
  LoadedTile loaded;
  loaded.length = std::uint64_t{entry.frames} * kPayload;
  loaded.crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  if (!digest_mode_) loaded.bytes.reserve(loaded.length);

  for (std::uint32_t k = 0; k < entry.frames; ++k) {
    const auto frame = transport.subspan(entry.offset + std::uint64_t{k} * kFrameSize, kFrameSize);
    const std::uint32_t flags = k + 1 == entry.frames ? kLastFrame : 0;
    const bool sound = u32_at(frame, 0) == k && u32_at(frame, 4) == tile && u32_at(frame, 8) == flags &&
                       u32_at(frame, 12) == 0 && all_equal(frame.subspan(kTrailerOffset), std::byte{0xFF});
    if (!sound) {
      violation(fmt::format("batch {} slot {}: frame {} of tile {} is malformed", batch, slot, k, tile));
      return;
    }
    const auto payload = frame.subspan(kPayloadOffset, kPayload);
    const auto* data = reinterpret_cast<const std::uint8_t*>(payload.data());
    if (digest_mode_) {
      loaded.crc = static_cast<std::uint32_t>(::crc32(loaded.crc, data, kPayload));
    } else {
      loaded.bytes.insert(loaded.bytes.end(), data, data + kPayload);
    }
  }
  if (loaded.length < kMinImageBytes) {
    violation(fmt::format("tile {}: image of {} bytes is shorter than the bootloader's minimum", tile, loaded.length));
  }
  if (!tiles_.emplace(tile, std::move(loaded)).second) violation(fmt::format("tile {} loaded twice", tile));
  arrival_.push_back(tile);
}

void TileLoaderModel::take_sentinel(std::span<const std::byte> transport) {
  if (!all_equal(transport, std::byte{0xFF})) violation("execute sentinel over a transport not filled with 0xFF");
  if (batch_tables_.size() != expected_batches_) {
    violation(fmt::format("execute sentinel after {} of {} batches", batch_tables_.size(), expected_batches_));
  }
  stage_ = Stage::AwaitRelease;
}

}  // namespace zuv::simcard
