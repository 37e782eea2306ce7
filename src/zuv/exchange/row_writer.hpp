#pragma once
// Internal to the planners: appends words to a row and builds sender rows.
#include <cstdint>

#include "zuv/exchange/words.hpp"

namespace zuv::exchange::detail {

class RowWriter {
 public:
  void push(std::uint32_t word) { row_.at(size_++) = word; }
  const ScheduledRow& row() const { return row_; }

 private:
  ScheduledRow row_{};
  std::size_t size_ = 0;
};

// The sender row shared by both planners: an optional lead-in delay of
// sender_delay + 1 cycles (none for -1), the send word, a send-off word for
// counts above 64, and a trailing delay that keeps short rows at least six
// cycles long.
ScheduledRow sender_row(std::int64_t sender_delay, std::uint32_t count,
                        std::uint32_t send_direction, std::uint32_t send_off_direction);

}  // namespace zuv::exchange::detail
