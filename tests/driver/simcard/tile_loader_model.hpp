#pragma once
// The secondary bootloader and the application on the simulated card's
// tiles, driven by the host through gs1 once the autoloader has installed
// the bootloader:
//   - every mark 1 hands over one batch in host buffer 0: the card checks
//     the batch table and every frame and rebuilds the tiles' memory;
//   - a mark 1 over a transport buffer full of 0xFF is the execute sentinel;
//   - the next mark is the release mark; the application then runs and
//     counts down the credits the host writes to gs2; its first mark on gs1,
//     1, starts it, after 0x800 was written to 0x3044.
// While host buffer 0 carries the batches, the exchange buffers 0 to 7 are
// operational, 8 to 15 parked and ccsr has bits 1 and 10 cleared; when the
// host lets go of it, all sixteen and ccsr are as they were before.
// Every departure from that protocol is a violation of the card.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zuv::simcard {

class SimCard;

// One slot of a batch table.
struct BatchEntry {
  std::uint32_t offset = 0;
  std::uint32_t frames = 0;
  bool operator==(const BatchEntry&) const = default;
};

// What a tile holds from the image address on: the payload of its frames,
// or in digest mode only their CRC-32 and length.
struct LoadedTile {
  std::vector<std::uint8_t> bytes;
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
};

class TileLoaderModel {
 public:
  enum class Stage { NoBootloader, Batches, AwaitRelease, Running };

  explicit TileLoaderModel(SimCard& card) : card_(card) {}

  void bootloader_installed(std::uint32_t tiles);
  // Host writes of gs1 and gs2, and host reads of gs1.
  void gs1_written(std::uint32_t value);
  void gs2_written(std::uint32_t value);
  void gs1_read(std::uint32_t stored);
  // Host buffer 0 attached or detached, and 0x800 written to 0x3044.
  void buffer0_attached();
  void buffer0_detached();
  void prelude_written();

  // --- Switches ---
  // Keep a CRC per tile instead of its bytes (large loads).
  void set_digest_mode(bool on) { digest_mode_ = on; }
  // The card never takes the loader's mark number `index` (batches count
  // from 0, then the execute sentinel, then the release mark).
  void stall_mark(std::size_t index) { stalled_mark_ = index; }
  // gs1 rises again right after the host has seen the last batch taken.
  void raise_gs1_after_last_batch() { raise_after_last_batch_ = true; }
  // The application's start-up mark needs no 0x3044 write before it.
  void start_without_prelude() { start_needs_prelude_ = false; }

  // --- Records ---
  Stage stage() const { return stage_; }
  // Whether the host has started the released application with its mark.
  bool started() const { return started_; }
  const std::vector<std::vector<BatchEntry>>& batch_tables() const { return batch_tables_; }
  const std::map<std::uint32_t, LoadedTile>& tiles() const { return tiles_; }
  // Physical tiles in the order they arrived.
  const std::vector<std::uint32_t>& arrival_order() const { return arrival_; }
  bool digest_mode() const { return digest_mode_; }
  std::optional<std::uint32_t> release_mark() const { return release_mark_; }
  // Marks the host wrote to gs1 after the release, in order.
  const std::vector<std::uint32_t>& marks_after_release() const { return marks_after_release_; }
  // Counts the host preloaded into gs2 while the application ran.
  const std::vector<std::uint32_t>& credits() const { return credits_; }

 private:
  void take_batch(std::span<const std::byte> transport);
  void take_sentinel(std::span<const std::byte> transport);
  void take_slot(std::span<const std::byte> transport, std::uint32_t slot, const BatchEntry& entry);
  void check_loading_registers();
  void check_restored_registers();
  void running_gs1_mark(std::uint32_t mark);
  void count_down_credit();
  void violation(const std::string& text);

  SimCard& card_;
  Stage stage_ = Stage::NoBootloader;
  std::uint32_t expected_batches_ = 0;
  std::size_t loader_marks_ = 0;
  bool digest_mode_ = false;
  std::optional<std::size_t> stalled_mark_;
  bool raise_after_last_batch_ = false;
  bool raise_armed_ = false;
  bool start_needs_prelude_ = true;
  bool prelude_since_release_ = false;
  bool started_ = false;
  // ccsr as it was when host buffer 0 came for a load, while it is attached.
  std::optional<std::uint32_t> ccsr_before_load_;

  std::vector<std::vector<BatchEntry>> batch_tables_;
  std::map<std::uint32_t, LoadedTile> tiles_;
  std::vector<std::uint32_t> arrival_;
  std::optional<std::uint32_t> release_mark_;
  std::vector<std::uint32_t> marks_after_release_;
  std::vector<std::uint32_t> credits_;
};

}  // namespace zuv::simcard
