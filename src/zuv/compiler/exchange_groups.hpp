#pragma once
// The transfers of one exchange phase gathered into groups (one source, one
// tensor, one size, several destinations), and when two groups conflict.
#include <cstdint>
#include <vector>

#include "zuv/compiler/schedule.hpp"

namespace zuv::compiler {

struct PendingGroup {
  std::uint16_t source = 0;
  TensorId tensor;
  std::uint32_t bytes = 0;
  std::vector<std::uint16_t> destinations;  // ascending, no repeats
  bool operator==(const PendingGroup&) const = default;
};

// A transfer joins the first group of its source, tensor and size; groups
// keep first-appearance order.
std::vector<PendingGroup> group_transfers(const std::vector<Transfer>& transfers);

// Two groups conflict when they share a source, one's source is the other's
// destination, or they share a destination.
bool exchange_groups_conflict(std::uint16_t left_source,
                              const std::vector<std::uint16_t>& left_destinations,
                              std::uint16_t right_source,
                              const std::vector<std::uint16_t>& right_destinations);

}  // namespace zuv::compiler
