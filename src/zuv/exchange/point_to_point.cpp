#include "zuv/common/log.hpp"
#include "zuv/exchange/error.hpp"
#include "zuv/exchange/row_writer.hpp"
#include "zuv/exchange/timing.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::exchange {
namespace {

// The receiver waits 113 cycles (the data reaches its multiplexer at cycle
// 112), then count + ph + 57 more; ph is twice the receiver's row.
ScheduledRow receiver_template(std::uint32_t count, std::uint32_t ph) {
  constexpr std::uint32_t kPatchIndex = 1;
  detail::RowWriter writer;
  writer.push(kPatchIndex);
  writer.push(kRowEntryWord);
  writer.push(delay_xpic(112, 0, 0));
  if (count <= 51) {
    writer.push(delay_xpic(count - 1, 0, 1600));
    writer.push(delay_pic(51 - count + ph, 0, 0));
    writer.push(delay(count + 4));
  } else if (count == 52) {
    writer.push(delay_pic(ph + 50, 0, 0));
    writer.push(delay_xpic(0, 0, 1600));
    writer.push(delay(56));
  } else {
    writer.push(delay_pic(ph + 51, 0, 0));
    writer.push(delay_xpic(count - 53, 0, 1600));
    writer.push(delay(56));
  }
  writer.push(kRowReturnWord);
  return writer.row();
}

}  // namespace

Plan Topology::point_to_point(std::uint16_t sender_logical, std::uint16_t receiver_logical,
                              std::uint32_t count) const {
  validate_count(count);
  if (sender_logical == receiver_logical) throw ExchangeError::duplicate_tile();
  const std::uint32_t s = physical(sender_logical);
  const std::uint32_t r = physical(receiver_logical);

  const std::uint32_t dir = direction(s, r);
  const std::int32_t mux = time_to_mux(s, r);
  const std::uint32_t ph = (r / 64) * 2;
  // The send starts at cycle 112 - mux, so that the data reaches the
  // receiver's multiplexer at cycle 112; -1 means "at once".
  const std::int64_t sender_delay = 111 - static_cast<std::int64_t>(mux);
  if (sender_delay < -1 || sender_delay > 0x7FFFF) throw ExchangeError::schedule("sender delay");

  Plan plan{detail::sender_row(sender_delay, count, dir, dir), receiver_template(count, ph)};
  log::debug("zuv_exchange", "assembled point-to-point exchange", [&] {
    return log::Fields{{"sender_logical", sender_logical},
                       {"receiver_logical", receiver_logical},
                       {"count", count}};
  });
  return plan;
}

}  // namespace zuv::exchange
