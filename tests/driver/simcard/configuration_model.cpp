/*
 * Checks that the host replays a configuration image the way the card reads it. expect() turns the
 * image into the exact list of register writes the host owes, or into the reason the host must
 * refuse it. written() then matches each host register write against that list in order, and
 * host_went_on() catches a host that moves on with writes still owed. Any mismatch is reported
 * once through the card as a violation, and active_ then goes false so that nothing more is
 * checked for that image.
 */
#include "simcard/configuration_model.hpp"

#include <fmt/format.h>

#include <cstring>

#include "simcard/card_protocol.hpp"
#include "simcard/sim_card.hpp"
#include "zuv/common/little_endian.hpp"

namespace zuv::simcard {
namespace {

// Unchecked: the image's length was checked against its count first.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return load_le<std::uint32_t>(bytes.data() + at);
}

}  // namespace

void ConfigurationModel::expect(std::span<const std::uint8_t> image) {
  // Resetting every field is what lets a new image replace an earlier one, whether or not the
  // earlier replay finished.
  refused_.reset();
  writes_.clear();
  next_ = 0;
  active_ = true;
  replayed_ = false;
  stops_short_ = false;
  if (image.size() < card::kConfigHeaderBytes ||
      std::memcmp(image.data(), card::kConfigMagic.data(), card::kConfigMagic.size()) != 0) {
    refused_ = "no configuration header";
    return;
  }
  // The count is held in 64 bits, so the size product on the next line does not wrap even for a
  // count near 2^32.
  const std::uint64_t count = u32_at(image, card::kConfigCountAt);
  // The size must match exactly: a header claiming 2 writes followed by 2 writes and one spare
  // byte is refused.
  if (image.size() != card::kConfigHeaderBytes + card::kConfigWriteBytes * count) {
    refused_ = fmt::format("{} bytes for {} writes", image.size(), count);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = card::kConfigHeaderBytes + card::kConfigWriteBytes * i;
    const Write write{u32_at(image, at), u32_at(image, at + card::kConfigValueAt)};
    // Writes to gs1 and gs2 in the image are dropped, because a complete replay ends with its own
    // clears of both.
    if (write.offset == card::kGs1 || write.offset == card::kGs2) continue;
    // A misaligned offset, or one past the last register, ends the replay here. The writes before
    // it are kept, and the gs1 and gs2 clears are never appended.
    if (write.offset % 4 != 0 || write.offset > card::kLastRegister) {
      stops_short_ = true;
      return;
    }
    writes_.push_back(write);
  }
  // The order matters: gs1 is cleared first, then gs2.
  writes_.push_back({card::kGs1, 0});
  writes_.push_back({card::kGs2, 0});
}

void ConfigurationModel::written(std::uint32_t offset, std::uint32_t value) {
  // The model is inactive before any image is given and after a replay has been judged either way.
  if (!active_) return;
  if (refused_) {
    active_ = false;
    card_.violation(fmt::format(
        "write 0x{:x} = 0x{:x} after a configuration image the host should have refused ({})",
        offset, value, *refused_));
    return;
  }
  // This point can only be reached when stops_short_ is set. For an image whose first write lies
  // outside the window, writes_ is empty, so the host's very first write is already a violation.
  if (next_ == writes_.size()) {
    active_ = false;
    card_.violation(fmt::format(
        "write 0x{:x} = 0x{:x} after the configuration replay stopped at a write outside "
        "the window",
        offset, value));
    return;
  }
  const Write& expected = writes_[next_];
  if (offset != expected.offset || value != expected.value) {
    active_ = false;
    card_.violation(
        fmt::format("configuration replay write {} is 0x{:x} = 0x{:x}, expected 0x{:x} = 0x{:x}",
                    next_, offset, value, expected.offset, expected.value));
    return;
  }
  // A replay that stops short stays active, so any further write is reported, and replayed_ stays
  // false.
  if (++next_ == writes_.size() && !stops_short_) {
    active_ = false;
    replayed_ = true;
  }
}

// Nothing is owed in four cases: when the image was refused, when every expected write was seen,
// when the model is inactive, or when the card itself injected faults.
void ConfigurationModel::host_went_on(const std::string& what) {
  // A fault the card made up (a register that never clears, a failing
  // request) is the host's reason to stop short.
  if (!active_ || refused_ || next_ == writes_.size() || card_.made_faults()) return;
  active_ = false;
  card_.violation(fmt::format(
      "host {} after its start-up with {} of the {} writes its configuration image asks for", what,
      next_, writes_.size()));
}

}  // namespace zuv::simcard
