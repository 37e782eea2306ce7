#include "zuv/exchange/program_builder.hpp"

#include <algorithm>

#include "zuv/exchange/error.hpp"
#include "zuv/exchange/row_edit.hpp"

namespace zuv::exchange {

void PlanProgramBuilder::append_scheduled_row(const ScheduledRow& row) {
  if (row[0] != kRowEntryWord) throw ExchangeError::schedule("exchange row entry");
  const auto end = std::find(row.begin(), row.end(), kRowReturnWord);
  if (end == row.end()) throw ExchangeError::schedule("exchange row return");
  std::vector<std::uint32_t> body(row.begin() + 1, end);

  if (event_cycles_ > 0) {
    const auto is_timed = [](std::uint32_t word) { return instruction_advance(word) > 0; };
    const auto first = std::find_if(body.begin(), body.end(), is_timed);
    if (first == body.end()) throw ExchangeError::schedule("exchange row has no timed event");
    const std::uint32_t first_advance = instruction_advance(*first);
    if (first_advance <= event_cycles_) {
      throw ExchangeError::schedule("overlapping tile exchange roles");
    }
    set_instruction_advance(*first, first_advance - event_cycles_);
  }

  // Checked before anything is appended, so a failure leaves the builder as it was.
  std::uint32_t total = 0;
  if (__builtin_add_overflow(event_cycles_, plan_event_cycles(body), &total)) {
    throw ExchangeError::schedule("plan event horizon overflow");
  }
  words_.insert(words_.end(), body.begin(), body.end());
  event_cycles_ = total;
}

std::vector<std::uint32_t> PlanProgramBuilder::finish(std::uint32_t horizon) && {
  if (horizon < event_cycles_) throw ExchangeError::schedule("plan horizon precedes tile events");
  // One delay word holds at most kMaxDelayAdvance cycles; a longer gap takes
  // several, so the program still ends exactly at the horizon.
  std::uint32_t gap = horizon - event_cycles_;
  while (gap > 0) {
    const std::uint32_t step = std::min(gap, kMaxDelayAdvance);
    words_.push_back(delay(step - 1));
    gap -= step;
  }
  words_.push_back(kRowReturnWord);
  event_cycles_ = horizon;
  return std::move(words_);
}

}  // namespace zuv::exchange
