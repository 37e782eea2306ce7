#pragma once
// A configuration image the host was given, as the card reads it: the magic
// "ZUVCFG1" and a NUL, the count of writes (u32 at byte 8), then the offset
// and value of each write (u32 each, from byte 12) and nothing after them.
// The host replays it as the step after its start-up: every write in file
// order except those to gs1 and gs2, up to a write outside the window, where
// the replay stops; a complete replay then clears gs1 and then gs2. An image
// the card cannot read is one the host refuses without writing anything.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zuv::simcard {

class SimCard;

class ConfigurationModel {
 public:
  explicit ConfigurationModel(SimCard& card) : card_(card) {}

  // The image the host was given; it replaces an earlier one.
  void expect(std::span<const std::uint8_t> image);
  // Every host register write.
  void written(std::uint32_t offset, std::uint32_t value);
  // The host went on to `what` after its start-up, where the replay belongs:
  // a replay it owes by then is a violation.
  void host_went_on(const std::string& what);
  // The host replayed the whole of a readable image since it was given.
  bool replayed() const { return replayed_; }

 private:
  struct Write {
    std::uint32_t offset;
    std::uint32_t value;
  };

  SimCard& card_;
  std::optional<std::string> refused_;  // why the host must refuse the image
  std::vector<Write> writes_;           // the replay the image asks for
  std::size_t next_ = 0;
  bool active_ = false;
  bool replayed_ = false;
  // The replay stops at a write outside the window: nothing after the writes before it.
  bool stops_short_ = false;
};

}  // namespace zuv::simcard
