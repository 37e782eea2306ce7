#pragma once
// Merges the rows of one tile into a single exchange program that ends at the
// exchange's horizon.
#include <cstdint>
#include <vector>

#include "zuv/exchange/words.hpp"

namespace zuv::exchange {

class PlanProgramBuilder {
 public:
  // The program so far: the entry word and the bodies appended; never a return word.
  const std::vector<std::uint32_t>& words() const { return words_; }
  // The advance of words().
  std::uint32_t event_cycles() const { return event_cycles_; }

  // Appends the body of a row timed from cycle 0, keeping each of its events
  // at its absolute cycle: the row's first timed word (a delay kind) is
  // shortened by the cycles already used. Rows must not overlap in time.
  void append_scheduled_row(const ScheduledRow& row);

  // The finished program: fills up to the horizon with delay words (several
  // when the gap is longer than one delay word holds) and appends the return
  // word. It advances exactly horizon cycles.
  std::vector<std::uint32_t> finish(std::uint32_t horizon) &&;

 private:
  std::vector<std::uint32_t> words_{kRowEntryWord};
  std::uint32_t event_cycles_ = 0;
};

}  // namespace zuv::exchange
