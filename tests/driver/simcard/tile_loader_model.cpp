/*
 * Checks a host's loading of tile images through a simulated bootloader, then follows gs1 and gs2
 * synchronisation. bootloader_installed() resets the records and enters the Batches stage, where
 * each nonzero gs1 mark makes take_batch() parse the attached transport buffer: its batch table,
 * then each tile's frames through take_slot(). A transport starting with 0xFF frames is the
 * execute sentinel and moves the stage to AwaitRelease. The next mark is the release and enters
 * Running, where gs1 start-up marks are checked and gs2 writes become credits counted down.
 * Buffer-0 attach and detach snapshot and recheck ccsr and the exchange buffers.
 */
#include "simcard/tile_loader_model.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "simcard/card_protocol.hpp"
#include "simcard/sim_card.hpp"
#include "zuv/common/little_endian.hpp"

namespace zuv::simcard {
namespace {

// Unchecked: the batch table and the frames were checked to lie inside.
std::uint32_t u32_at(std::span<const std::byte> bytes, std::uint64_t at) {
  // Callers must already know that at + 4 lies inside bytes.
  return load_le<std::uint32_t>(bytes.data() + at);
}

bool all_equal(std::span<const std::byte> bytes, std::byte value) {
  // An empty span counts as all equal.
  return std::all_of(bytes.begin(), bytes.end(), [value](std::byte b) { return b == value; });
}

// What is wrong with frame `index` of `tile`, if anything.
std::optional<std::string> frame_fault(std::span<const std::byte> frame, std::uint32_t index,
                                       std::uint32_t tile, bool last) {
  // Compares the little-endian word at `at` with `expected` and describes any mismatch.
  const auto field = [&](const char* name, std::uint64_t at,
                         std::uint32_t expected) -> std::optional<std::string> {
    const std::uint32_t observed = u32_at(frame, at);
    if (observed == expected) return std::nullopt;
    return fmt::format("{} 0x{:x}, expected 0x{:x}", name, observed, expected);
  };
  // Checks stop at the first fault. The flags must be exactly kLastFrame on the last frame and 0
  // on every other frame.
  if (auto fault = field("index", 0, index)) return fault;
  if (auto fault = field("tile", card::kFrameTileAt, tile)) return fault;
  if (auto fault = field("flags", card::kFrameFlagsAt, last ? card::kLastFrame : 0)) return fault;
  if (auto fault = field("reserved word", card::kFrameZeroAt, 0)) return fault;
  // Every byte from kTrailerAt to the end of the frame must be 0xFF.
  if (!all_equal(frame.subspan(card::kTrailerAt), std::byte{0xFF})) {
    return fmt::format("bytes from {} are not all 0xff", card::kTrailerAt);
  }
  return std::nullopt;
}

}  // namespace

void TileLoaderModel::violation(const std::string& text) { card_.violation(text); }

void TileLoaderModel::bootloader_installed(std::uint32_t tiles) {
  stage_ = Stage::Batches;
  // Batch count rounds up; for example, 10 tiles with four tiles per batch needs 3 batches.
  expected_batches_ = (tiles + card::kBatchTiles - 1) / card::kBatchTiles;
  loader_marks_ = 0;
  batch_tables_.clear();
  tiles_.clear();
  arrival_.clear();
  release_mark_.reset();
  marks_after_release_.clear();
  credits_.clear();
  prelude_since_release_ = false;
  started_ = false;
}

void TileLoaderModel::gs1_written(std::uint32_t value) {
  const std::uint32_t mark = value & card::kMarkMask;
  // Zero writes before the release are clears: they are neither counted as loader marks nor passed
  // to take_mark.
  if (mark == 0 && (stage_ == Stage::Batches || stage_ == Stage::AwaitRelease))
    return;  // a clear, no mark
  if (stage_ == Stage::NoBootloader) {
    // Before any install, a nonzero mark while the transport buffer is attached is reported, yet
    // the mark is still passed on.
    if (mark != 0 && card_.attached_buffer(card::kTransportIndex)) {
      violation(fmt::format(
          "mark {} on gs1 with host buffer {} attached before any bootloader was installed", mark,
          card::kTransportIndex));
    }
    card_.take_mark(card::kGs1, value);
    return;
  }
  if (stage_ == Stage::Running) {
    // In Running every gs1 write, zeros included, is recorded before being passed on.
    running_gs1_mark(mark);
    card_.take_mark(card::kGs1, value);
    return;
  }

  // Loader marks are numbered from 0 in order of arrival.
  const std::size_t index = loader_marks_++;
  if (stage_ == Stage::Batches) {
    if (!card_.fenced_before_write())
      violation(fmt::format("loader mark {} without a memory fence before it", index));
    if (mark != 1) violation(fmt::format("loader mark {} is {}, expected 1", index, mark));
    const auto transport = card_.attached_buffer(card::kTransportIndex);
    if (!transport) {
      violation(fmt::format("loader mark {} without host buffer {} attached", index,
                            card::kTransportIndex));
    } else if (transport->size() >= card::kFrameBytes &&
               all_equal(transport->first(card::kFrameBytes), std::byte{0xFF})) {
      take_sentinel(*transport);
    } else {
      take_batch(*transport);
    }
  } else {
    // The zero-mark return above means this is a nonzero mark, which the code treats as the
    // release.
    release_mark_ = mark;
    stage_ = Stage::Running;
  }
  // The mark whose index matches stalled_mark_ is not passed to take_mark.
  if (stalled_mark_ != index) card_.take_mark(card::kGs1, value);
}

void TileLoaderModel::running_gs1_mark(std::uint32_t mark) {
  marks_after_release_.push_back(mark);
  // Only the first nonzero mark after the release is the start-up mark; later marks are only
  // recorded.
  if (mark == 0 || started_) return;
  started_ = true;
  if (mark != 1) violation(fmt::format("start-up mark {} on gs1, expected 1", mark));
  if (start_needs_prelude_ && !prelude_since_release_) {
    violation(fmt::format("start-up mark {} on gs1 without 0x{:x} written to 0x{:x} before it",
                          mark, card::kAttachPreludeValue, card::kAttachPrelude));
  }
}

void TileLoaderModel::prelude_written() {
  // A prelude written before the release does not count for start-up.
  if (stage_ == Stage::Running) prelude_since_release_ = true;
}

void TileLoaderModel::buffer0_attached() {
  // The snapshot is taken only during Batches; check_loading_registers() and
  // check_restored_registers() compare against it.
  if (stage_ == Stage::Batches) ccsr_before_load_ = card_.register_value(card::kCcsr);
}

void TileLoaderModel::buffer0_detached() {
  // The snapshot is cleared after the check, so the next attach during Batches takes a fresh one.
  if (!ccsr_before_load_) return;
  check_restored_registers();
  ccsr_before_load_.reset();
}

void TileLoaderModel::gs1_read(std::uint32_t stored) {
  // One-shot, armed only after the last expected batch. The first host read that sees 0 stores 1,
  // which the host sees on its next read.
  if (raise_armed_ && stored == 0) {
    raise_armed_ = false;
    card_.registers_[card::kGs1] = 1;  // seen by the host's next read
  }
}

void TileLoaderModel::gs2_written(std::uint32_t value) {
  // Outside Running, or for a zero write, gs2 is an ordinary mark; a nonzero write in Running
  // becomes a credit count.
  if (stage_ != Stage::Running || value == 0) {
    card_.take_mark(card::kGs2, value);
    return;
  }
  credits_.push_back(value);
  count_down_credit();
}

// The running application takes one credit per synchronization; a new host
// write starts a new count.
void TileLoaderModel::count_down_credit() {
  // The host-write count is snapshotted so a scheduled step abandons its chain once the host
  // writes gs2 again.
  const std::uint64_t write = card_.host_writes_[card::kGs2];
  card_.after(card_.hsp_clear_delay_, [this, write] {
    if (card_.host_writes_[card::kGs2] != write) return;
    std::uint32_t& credits = card_.registers_[card::kGs2];
    if (credits == 0) return;
    // One credit per delay; for example, a write of 3 reads 2, then 1, then 0, after three delays.
    if (--credits != 0) count_down_credit();
  });
}

void TileLoaderModel::check_loading_registers() {
  const std::size_t batch = batch_tables_.size();
  for (std::uint32_t n = 0; n < card::kExchangeBuffers; ++n) {
    // During a load, exchange buffers below 8 must hold their operational setting and the rest the
    // parked setting.
    const std::uint32_t expected = n < 8 ? card::operational_setting(n) : card::kParkedSetting;
    const std::uint32_t observed = card_.register_value(card::exchange_buffer_register(n));
    if (observed != expected) {
      violation(fmt::format("batch {}: exchange buffer {} is 0x{:x}, expected 0x{:x}", batch, n,
                            observed, expected));
    }
  }
  const std::uint32_t ccsr = card_.register_value(card::kCcsr);
  // No snapshot means the transport was attached before the install, leaving nothing to compare
  // ccsr with.
  if (!ccsr_before_load_) {
    violation(
        fmt::format("batch {}: host buffer {} was attached before the bootloader was installed",
                    batch, card::kTransportIndex));
  } else if (ccsr != (*ccsr_before_load_ & ~card::kCcsrLoadBits)) {
    violation(
        fmt::format("batch {}: ccsr is 0x{:x}, expected 0x{:x} with bits 1 and 10 cleared, 0x{:x}",
                    batch, ccsr, *ccsr_before_load_, *ccsr_before_load_ & ~card::kCcsrLoadBits));
  }
}

// The loader lets go of its transport only after putting back what it changed.
void TileLoaderModel::check_restored_registers() {
  // On detach every exchange buffer, including those parked during the load, must be back at its
  // operational setting, and ccsr must equal the snapshot exactly.
  for (std::uint32_t n = 0; n < card::kExchangeBuffers; ++n) {
    const std::uint32_t expected = card::operational_setting(n);
    const std::uint32_t observed = card_.register_value(card::exchange_buffer_register(n));
    if (observed != expected) {
      violation(
          fmt::format("host buffer {} detached with exchange buffer {} at 0x{:x}, expected 0x{:x}",
                      card::kTransportIndex, n, observed, expected));
    }
  }
  const std::uint32_t ccsr = card_.register_value(card::kCcsr);
  if (ccsr != *ccsr_before_load_) {
    violation(
        fmt::format("host buffer {} detached with ccsr at 0x{:x}, expected it restored to 0x{:x}",
                    card::kTransportIndex, ccsr, *ccsr_before_load_));
  }
}

void TileLoaderModel::take_batch(std::span<const std::byte> transport) {
  // The batch index is the number of tables recorded so far.
  const std::size_t batch = batch_tables_.size();
  if (batch >= expected_batches_)
    violation(fmt::format("batch {} beyond the {} batches", batch, expected_batches_));
  check_loading_registers();
  if (transport.size() != card::kTransportBytes) {
    violation(fmt::format("batch {}: transport buffer of {} bytes, expected {}", batch,
                          transport.size(), card::kTransportBytes));
    // A wrong size is reported; parsing continues only if the buffer reaches the frames offset,
    // and a shorter buffer records no table.
    if (transport.size() < card::kFramesOffset) return;
  }
  if (!all_equal(
          transport.subspan(card::kBatchTableBytes, card::kFramesOffset - card::kBatchTableBytes),
          std::byte{0})) {
    violation(fmt::format("batch {}: bytes after the batch table are not zero", batch));
  }

  std::vector<BatchEntry> table;
  std::uint64_t expected_offset = card::kFramesOffset;
  // Slots must be contiguous. Slot 0 starts at kFramesOffset, and with 2 frames slot 1 must start
  // at kFramesOffset + 2 * kFrameBytes.
  for (std::uint32_t slot = 0; slot < card::kBatchTiles; ++slot) {
    const std::uint64_t at = card::kBatchEntryBytes * slot;
    const BatchEntry entry{u32_at(transport, at), u32_at(transport, at + 4)};
    table.push_back(entry);
    // 64-bit arithmetic keeps frames * kFrameBytes from wrapping before the size check.
    const std::uint64_t end = entry.offset + std::uint64_t{entry.frames} * card::kFrameBytes;
    if (entry.offset != expected_offset || entry.frames == 0 || end > transport.size()) {
      violation(fmt::format("batch {} slot {}: {} frames at 0x{:x}, expected frames at 0x{:x}",
                            batch, slot, entry.frames, entry.offset, expected_offset));
      // A bad slot ends parsing; the partial table is still recorded, so the batch counts.
      batch_tables_.push_back(std::move(table));
      return;
    }
    take_slot(transport, slot, entry);
    expected_offset = end;
  }
  // Everything after the last slot's frames must be zero.
  if (!all_equal(transport.subspan(expected_offset), std::byte{0})) {
    violation(fmt::format("batch {}: transport not zero after the last frame", batch));
  }
  batch_tables_.push_back(std::move(table));
  if (raise_after_last_batch_ && batch_tables_.size() == expected_batches_) raise_armed_ = true;
}

void TileLoaderModel::take_slot(std::span<const std::byte> transport, std::uint32_t slot,
                                const BatchEntry& entry) {
  const std::size_t batch = batch_tables_.size();
  // The tile number comes from the first frame; frame_fault requires every frame to carry the same
  // one.
  const std::uint32_t tile = u32_at(transport, entry.offset + card::kFrameTileAt);
  LoadedTile loaded;
  // Length follows from the frame count alone, whether or not bytes are kept.
  loaded.length = std::uint64_t{entry.frames} * card::kPayloadBytes;
  // crc32(0, nullptr, 0) gives zlib's initial CRC value.
  loaded.crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  if (!digest_mode_) loaded.bytes.reserve(loaded.length);

  for (std::uint32_t k = 0; k < entry.frames; ++k) {
    const auto frame =
        transport.subspan(entry.offset + std::uint64_t{k} * card::kFrameBytes, card::kFrameBytes);
    if (const auto fault = frame_fault(frame, k, tile, k + 1 == entry.frames)) {
      violation(
          fmt::format("batch {} slot {}: frame {} of tile {}: {}", batch, slot, k, tile, *fault));
      // A faulty frame drops the whole tile: it is neither recorded nor added to the arrival
      // order.
      return;
    }
    const auto payload = frame.subspan(card::kPayloadAt, card::kPayloadBytes);
    const auto* data = reinterpret_cast<const std::uint8_t*>(payload.data());
    // Digest mode keeps only a running CRC of the payloads, not the bytes.
    if (digest_mode_) {
      loaded.crc = static_cast<std::uint32_t>(::crc32(loaded.crc, data, card::kPayloadBytes));
    } else {
      loaded.bytes.insert(loaded.bytes.end(), data, data + card::kPayloadBytes);
    }
  }
  // A short image is reported but still recorded.
  if (loaded.length < card::kMinImageBytes) {
    violation(fmt::format("tile {}: image of {} bytes, shorter than the bootloader's minimum of {}",
                          tile, loaded.length, card::kMinImageBytes));
  }
  // emplace keeps the first image of a repeated tile, but the arrival order still records it
  // again.
  if (!tiles_.emplace(tile, std::move(loaded)).second)
    violation(fmt::format("tile {} loaded twice", tile));
  arrival_.push_back(tile);
}

void TileLoaderModel::take_sentinel(std::span<const std::byte> transport) {
  // The whole transport, not only its first frame, must be 0xFF.
  if (!all_equal(transport, std::byte{0xFF}))
    violation("execute sentinel over a transport not filled with 0xFF");
  // An early or late sentinel is reported, but the stage still advances.
  if (batch_tables_.size() != expected_batches_) {
    violation(fmt::format("execute sentinel after {} of {} batches", batch_tables_.size(),
                          expected_batches_));
  }
  stage_ = Stage::AwaitRelease;
}

}  // namespace zuv::simcard
