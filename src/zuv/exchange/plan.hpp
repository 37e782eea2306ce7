#pragma once
// What the planners return.
#include <vector>

#include "zuv/exchange/words.hpp"

namespace zuv::exchange {

// A point-to-point plan. The receiver row is a template, not executable: word 0
// is the patch index (always 1) and words 1..8 are the row; see
// finalize_point_receiver.
struct Plan {
  ScheduledRow sender{};
  ScheduledRow receiver{};
  bool operator==(const Plan&) const = default;
};

// A multicast plan: one executable row per receiver, in the caller's order.
struct MulticastPlan {
  ScheduledRow sender{};
  std::vector<ScheduledRow> receivers;
  bool operator==(const MulticastPlan&) const = default;
};

}  // namespace zuv::exchange
