/*
 * Builds a sender row in three parts: the lead-in advances sender_delay + 1 cycles, the send and
 * send-off words together advance count cycles, and the trailing delay pads short rows.
 */
#include "zuv/exchange/row_writer.hpp"

#include <algorithm>

namespace zuv::exchange::detail {

ScheduledRow sender_row(std::int64_t sender_delay, std::uint32_t count,
                        std::uint32_t send_direction, std::uint32_t send_off_direction) {
  RowWriter writer;
  writer.push(kRowEntryWord);
  if (sender_delay >= 0) writer.push(delay(static_cast<std::uint32_t>(sender_delay)));
  // Counts above 64 are split; e.g. count 100 sends 64 and then a send-off with immediate 35,
  // which advances 36.
  writer.push(encode_send(std::min<std::uint32_t>(count, 64) - 1, send_direction, 0));
  if (count > 64) writer.push(send_off(count - 65, send_off_direction, 0));
  // Signed: a long or late send leaves no room for a trailing delay.
  const std::int64_t trailing = 4 - sender_delay - static_cast<std::int64_t>(count);
  // The total is then lead-in + count + (5 - sender_delay - count) = 6; e.g. sender_delay -1 and
  // count 1 give 0 + 1 + 5.
  if (trailing >= 0) writer.push(delay(static_cast<std::uint32_t>(trailing)));
  writer.push(kRowReturnWord);
  return writer.row();
}

}  // namespace zuv::exchange::detail
