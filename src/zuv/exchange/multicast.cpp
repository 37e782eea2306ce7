/*
 * Plans a multicast exchange. It checks the count and the receiver set, maps logical tiles to
 * physical ones, and picks a start cycle from each receiver's time_to_mux offset. It then builds
 * one sender row, and one receiver row per receiver in the order of receiver_logical, rejecting
 * any start or receive cycle past 4095.
 */
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "zuv/common/log.hpp"
#include "zuv/exchange/error.hpp"
#include "zuv/exchange/row_writer.hpp"
#include "zuv/exchange/timing.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::exchange {
namespace {

// The latest cycle a multicast start or receive may be encoded at (the
// receiver's first XPIC immediate is 12 bits).
constexpr std::int64_t kLastCycle = 4095;

// Used by every multicast send-off word, and by the send word when there are
// several receivers.
constexpr std::uint32_t kBroadcastDirection = 3;

// The PIC delay operand bits that every multicast receiver row carries.
constexpr std::uint32_t kReceivePicOperand = 0x14000;

// The words between the entry and return words depend on the count range. For count 10 and ph 2
// they are an XPIC delay of 9, a PIC delay of 43 and a plain delay of 14.
ScheduledRow receiver_row(std::uint32_t receive_cycle, std::uint32_t source_physical,
                          std::uint32_t count, std::uint32_t ph) {
  detail::RowWriter writer;
  writer.push(kRowEntryWord);
  writer.push(delay_xpic(receive_cycle, 0, source_physical));
  if (count == 1) {
    writer.push(delay_pic(ph + 51, 0, 0) | kReceivePicOperand);
    writer.push(delay(5));
  } else if (count <= 51) {
    writer.push(delay_xpic(count - 1, 0, 1600));
    writer.push(delay_pic(51 - count + ph, 0, 0) | kReceivePicOperand);
    writer.push(delay(count + 4));
  } else if (count == 52) {
    writer.push(delay_pic(ph + 50, 0, 0) | kReceivePicOperand);
    writer.push(delay_xpic(0, 0, 1600));
    writer.push(delay(56));
  } else {
    writer.push(delay_pic(ph + 51, 0, 0) | kReceivePicOperand);
    writer.push(delay_xpic(count - 53, 0, 1600));
    writer.push(delay(56));
  }
  writer.push(kRowReturnWord);
  return writer.row();
}

}  // namespace

MulticastPlan Topology::multicast(std::uint16_t sender_logical,
                                  const std::vector<std::uint16_t>& receiver_logical,
                                  std::uint32_t count, std::uint32_t schedule_offset) const {
  validate_count(count);
  const std::uint32_t source_physical = physical(sender_logical);
  if (receiver_logical.empty()) throw ExchangeError::receiver_set();

  std::vector<bool> used(tile_count(), false);
  // Marking the sender first makes a receiver equal to the sender fail the same way a duplicate
  // does.
  used[sender_logical] = true;
  std::vector<std::uint32_t> receiver_physical;
  receiver_physical.reserve(receiver_logical.size());
  for (const std::uint16_t receiver : receiver_logical) {
    if (receiver >= tile_count() || used[receiver]) throw ExchangeError::receiver_set();
    used[receiver] = true;
    receiver_physical.push_back(physical(receiver));
  }

  std::vector<std::int32_t> mux;
  mux.reserve(receiver_physical.size());
  for (const std::uint32_t p : receiver_physical) mux.push_back(time_to_mux(source_physical, p));

  // Start late enough that no receiver would have to receive before cycle 0.
  const std::int64_t earliest_mux = *std::min_element(mux.begin(), mux.end());
  // With mux offsets -3 and 5 the natural start is 3. A schedule_offset of 2 makes the start 5,
  // giving receive cycles 2 and 10.
  const std::int64_t natural_start = std::max<std::int64_t>(-earliest_mux, 0);
  const std::int64_t start_cycle = natural_start + static_cast<std::int64_t>(schedule_offset);
  if (start_cycle > kLastCycle) throw ExchangeError::schedule("multicast start cycle");

  // A single receiver gets the direction toward it; several receivers share the broadcast
  // direction.
  const std::uint32_t send_direction = receiver_physical.size() == 1
                                           ? direction(source_physical, receiver_physical[0])
                                           : kBroadcastDirection;
  MulticastPlan plan;
  // The sender row is placed one cycle before the start.
  plan.sender = detail::sender_row(start_cycle - 1, count, send_direction, kBroadcastDirection);

  plan.receivers.reserve(receiver_physical.size());
  for (std::size_t i = 0; i < receiver_physical.size(); ++i) {
    const std::int64_t receive_cycle = mux[i] + start_cycle;
    if (receive_cycle < 0 || receive_cycle > kLastCycle) {
      throw ExchangeError::schedule("multicast receive cycle");
    }
    // ph is twice the index of the receiver's block of 64 physical tiles, so physical tile 130
    // gives 4.
    const std::uint32_t ph = (receiver_physical[i] / 64) * 2;
    plan.receivers.push_back(
        receiver_row(static_cast<std::uint32_t>(receive_cycle), source_physical, count, ph));
  }

  log::debug("zuv_exchange", "assembled multicast exchange", [&] {
    return log::Fields{{"sender_logical", sender_logical},
                       {"receiver_logical", fmt::format("[{}]", fmt::join(receiver_logical, ", "))},
                       {"count", count},
                       {"schedule_offset", schedule_offset}};
  });
  return plan;
}

}  // namespace zuv::exchange
