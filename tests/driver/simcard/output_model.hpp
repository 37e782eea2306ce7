#pragma once
// An output application on the simulated card. At its release it raises gs2
// (busy); the host's start mark on gs1 makes it clear gs2 when it needs the
// host. It then takes the credits the host writes to gs2, one per
// synchronization, and at its last credit (the entry point's external-sync
// count in all) writes a known byte pattern over the whole of host buffer 0.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zuv::simcard {

class SimCard;

class OutputModel {
 public:
  // Takes over the card's reactions to gs1 and gs2 (passing them on to the
  // tile loader).
  OutputModel(SimCard& card, std::uint32_t external_syncs);

  // The byte the application writes at offset `at` of host buffer 0.
  static std::uint8_t pattern(std::size_t at) { return static_cast<std::uint8_t>(at * 31 + 7); }

  // The host's write number `nth` to gs2 after the start mark (from 1) is
  // never answered.
  void stall_gs2_write(std::size_t nth) { stalled_write_ = nth; }
  // The card never clears gs2 after the start mark.
  void never_ready() { never_ready_ = true; }

  // Values the host wrote to gs2 after the start mark, in order.
  const std::vector<std::uint32_t>& gs2_writes() const { return gs2_writes_; }
  bool output_written() const { return output_written_; }

 private:
  void gs1_written(std::uint32_t value);
  void gs2_written(std::uint32_t value);

  SimCard& card_;
  std::uint32_t external_syncs_;
  std::optional<std::size_t> stalled_write_;
  bool never_ready_ = false;
  bool started_ = false;
  std::uint64_t credits_ = 0;
  bool output_written_ = false;
  std::vector<std::uint32_t> gs2_writes_;
};

}  // namespace zuv::simcard
