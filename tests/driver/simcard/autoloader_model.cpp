/*
 * Models the card's autoloader for the simulated card: control, descriptor and data writes and
 * status reads arrive from the card's register handling, and each one advances a stage machine
 * that checks the install order and the exact values. Every mismatch is reported through the
 * card's violation call, and the stage still moves on. A busy period is a timer on the card; only
 * the command written last clears the busy bit when it ends. When the per-tile command's busy
 * period ends, the collected words become the installed bootloader, which is compared with the one
 * the host was given.
 */
#include "simcard/autoloader_model.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "simcard/card_protocol.hpp"
#include "simcard/sim_card.hpp"
#include "zuv/common/little_endian.hpp"

namespace zuv::simcard {

// Only reports; callers still change stage or start a busy period afterwards.
void AutoloaderModel::out_of_order(const char* what, std::uint32_t value) {
  card_.violation(fmt::format("autoloader {} 0x{:x} out of order", what, value));
}

void AutoloaderModel::unexpected(const char* what, std::uint32_t value, std::uint32_t expected) {
  card_.violation(fmt::format("autoloader {} 0x{:x}, expected 0x{:x}", what, value, expected));
}

// With 256 words the last index is 255, and 255 & 0x3F gives 0x3F. With no words, size - 1 wraps
// and the mask still yields 0x3F.
std::uint32_t AutoloaderModel::load_pointer() const {
  return (static_cast<std::uint32_t>(words_.size()) - 1) & card::kLoadPointerMask;
}

void AutoloaderModel::check_installed() const {
  if (!expected_) return;
  std::vector<std::uint8_t> expected = *expected_;
  // Rounds the expected image up to a multiple of 1024 bytes with zeros, so a 1000-byte file is
  // compared as 1024 bytes.
  expected.resize(
      (expected.size() + kWordsPerKib * 4 - 1) / (kWordsPerKib * 4) * (kWordsPerKib * 4), 0);
  if (installed_ == expected) return;
  const auto differ =
      std::mismatch(installed_.begin(), installed_.end(), expected.begin(), expected.end());
  card_.violation(fmt::format(
      "bootloader of {} bytes installed, differing from the {} bytes the host was given "
      "(zero-extended to whole KiB) from byte {}",
      installed_.size(), expected.size(), differ.first - installed_.begin()));
}

bool AutoloaderModel::install_owed() const {
  return expected_ && !expected_->empty() &&
         expected_->size() <= card::kMaxBootloaderKib * kWordsPerKib * 4 &&
         !installed_since_expected_;
}

void AutoloaderModel::start_busy(std::function<void()> when_done) {
  busy_ = true;
  // Counts host writes to the control register, so the timer can tell whether a later command has
  // replaced this one.
  const std::uint64_t write = card_.host_writes_[card::kAutoloaderControl];
  card_.after(card_.autoloader_busy_, [this, write, done = std::move(when_done)] {
    busy_ = false;
    // A newer command restarts the work; this one no longer ends anything.
    if (card_.host_writes_[card::kAutoloaderControl] != write) return;
    // Clears only the busy bit in the register the host reads; the other bits stay as written.
    card_.registers_[card::kAutoloaderControl] &= ~card::kAutoloaderBusy;
    if (done) done();
  });
}

void AutoloaderModel::control_written(std::uint32_t value) {
  if (busy_) card_.violation(fmt::format("autoloader control 0x{:x} written while busy", value));
  // Writing 0 starts a fresh install from any stage and drops any words already collected.
  if (value == 0) {
    stage_ = Stage::Words;
    words_.clear();
    fifo_ = 0;
    return;
  }
  // A value without the busy bit is accepted only while no install is under way.
  if ((value & card::kAutoloaderBusy) == 0) {
    if (stage_ != Stage::Free) out_of_order("command without the busy bit", value);
    return;
  }
  switch (stage_) {
    case Stage::Free:
      start_busy(nullptr);
      return;
    case Stage::ZoneDescriptor:
      if (value != (card::kZoneCommand | load_pointer())) {
        unexpected("zone command", value, card::kZoneCommand | load_pointer());
      }
      stage_ = Stage::ZoneLoad;
      start_busy(nullptr);
      return;
    case Stage::TileDescriptor: {
      // The tile count is the field from bit 9 plus one, so 0x7F3F gives 63 + 1 = 64 tiles.
      const std::uint32_t tiles = (value >> card::kTileCountShift) + 1;
      const std::uint32_t expected =
          ((tiles - 1) << card::kTileCountShift) | card::kAutoloaderBusy | load_pointer();
      if (value != expected) unexpected("tile command", value, expected);
      if (tiles % card::kBatchTiles != 0 || tiles > card::kMaxTiles) {
        card_.violation(fmt::format(
            "autoloader asked to install the bootloader on {} tiles, not whole batches of {} "
            "up to {}",
            tiles, card::kBatchTiles, card::kMaxTiles));
      }
      stage_ = Stage::TileLoad;
      // The install takes effect only when the per-tile command's busy period ends unreplaced; the
      // words then become little-endian bytes.
      start_busy([this, tiles] {
        stage_ = Stage::Free;
        installed_.clear();
        for (const std::uint32_t word : words_) append_le(installed_, word);
        installed_tiles_ = tiles;
        installed_since_expected_ = true;
        check_installed();
        if (on_installed_) on_installed_(tiles);
      });
      return;
    }
    // Covers Words, ZoneLoad and TileLoad, where a command is out of order; it still starts a busy
    // period.
    default:
      out_of_order("command", value);
      start_busy(nullptr);
  }
}

void AutoloaderModel::descriptor_written(std::uint32_t value) {
  if (stage_ == Stage::Words) {
    // 256 words per KiB, so 1 to 4 KiB means 256, 512, 768 or 1024 words.
    const bool whole_kib =
        !words_.empty() && words_.size() % kWordsPerKib == 0 && kib() <= card::kMaxBootloaderKib;
    if (!whole_kib) {
      card_.violation(fmt::format("autoloader given {} bootloader words, not 1 to {} whole KiB",
                                  words_.size(), card::kMaxBootloaderKib));
    }
    if (fifo_ != 0)
      card_.violation(fmt::format("autoloader descriptor with {} words still in the FIFO", fifo_));
    const std::uint32_t expected = card::kZoneDescriptor | (kib() << card::kZoneKibShift);
    if (value != expected) unexpected("zone descriptor", value, expected);
    stage_ = Stage::ZoneDescriptor;
  } else if (stage_ == Stage::ZoneLoad && !busy_) {
    if (value != (card::kTileDescriptor | kib()))
      unexpected("tile descriptor", value, card::kTileDescriptor | kib());
    stage_ = Stage::TileDescriptor;
  } else if (stage_ != Stage::Free) {
    out_of_order("descriptor", value);
  }
}

void AutoloaderModel::data_written(std::uint32_t value) {
  if (stage_ != Stage::Words) {
    out_of_order("data word", value);
    return;
  }
  // The FIFO holds 32 words; a 33rd word with no status read in between overflows it, although the
  // word is still kept.
  if (fifo_ == card::kFifoWords)
    card_.violation(fmt::format("autoloader FIFO overflow at word {}", words_.size()));
  ++fifo_;
  words_.push_back(value);
}

// Every status read empties the FIFO completely, whatever its fill level.
void AutoloaderModel::status_read() { fifo_ = 0; }

}  // namespace zuv::simcard
