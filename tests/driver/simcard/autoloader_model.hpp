#pragma once
// The card's hardware autoloader as the simulated card models it: a command
// with the busy bit keeps the autoloader busy for a while; a bootloader
// install (begun by writing 0 to the control register) is held to its exact
// order: data words through a 32-word FIFO that each status read drains, the
// staging-zone descriptor and command, then the per-tile descriptor and
// command; every value is checked against the one the card expects. The
// bootloader counts as installed when the last command ends.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zuv::simcard {

class SimCard;

class AutoloaderModel {
 public:
  explicit AutoloaderModel(SimCard& card) : card_(card) {}

  // Host accesses of the three autoloader registers.
  void control_written(std::uint32_t value);
  void descriptor_written(std::uint32_t value);
  void data_written(std::uint32_t value);
  void status_read();

  // The bootloader on the tiles (words as little-endian bytes) and the number
  // of tiles it was installed on; empty until an install has completed.
  const std::vector<std::uint8_t>& installed_bootloader() const { return installed_; }
  std::optional<std::uint32_t> installed_tiles() const { return installed_tiles_; }
  // The bootloader the host was given (its file bytes): an install that puts
  // anything else on the tiles than these, zero-extended to whole KiB, is a
  // violation.
  void expect_bootloader(std::vector<std::uint8_t> bytes) {
    expected_ = std::move(bytes);
    installed_since_expected_ = false;
  }
  // The host was given a bootloader the autoloader can take (1 to 4 KiB) and
  // has not installed it since.
  bool install_owed() const;
  // Called with the tile count when an install completes.
  void on_installed(std::function<void(std::uint32_t)> action) {
    on_installed_ = std::move(action);
  }

 private:
  enum class Stage { Free, Words, ZoneDescriptor, ZoneLoad, TileDescriptor, TileLoad };

  void start_busy(std::function<void()> when_done);
  static constexpr std::size_t kWordsPerKib = 256;

  void out_of_order(const char* what, std::uint32_t value);
  void check_installed() const;
  void unexpected(const char* what, std::uint32_t value, std::uint32_t expected);
  std::uint32_t kib() const { return static_cast<std::uint32_t>(words_.size() / kWordsPerKib); }
  // The low bits of the index of the last bootloader word.
  std::uint32_t load_pointer() const;

  SimCard& card_;
  Stage stage_ = Stage::Free;  // Free: no install under way, no order checked
  bool busy_ = false;
  std::uint32_t fifo_ = 0;
  std::vector<std::uint32_t> words_;
  std::vector<std::uint8_t> installed_;
  std::optional<std::uint32_t> installed_tiles_;
  std::optional<std::vector<std::uint8_t>> expected_;
  bool installed_since_expected_ = false;
  std::function<void(std::uint32_t)> on_installed_;
};

}  // namespace zuv::simcard
