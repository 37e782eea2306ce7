/*
 * Wraps another platform, forwards every call to it, and times certain calls to split one load's
 * wall time into phases. begin resets the per-load state and end folds it into totals_, which
 * keeps adding up across loads. Register accesses and ioctls add their time to the card's share
 * through in_card. Mapping host memory (fd < 0) is timed as the transport's mapping and sets the
 * first cut. Each full_fence closes an interval: the wall time since the last cut minus the card's
 * time in it. end then sorts the intervals into batch 0, later batches and the fill.
 */
#include "load_phases.hpp"

#include <numeric>

namespace zuv::bench {
namespace {

// Elapsed steady-clock seconds from start to now, as a double.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Adds field by field, so the totals of separate LoadPhases instances (one per card) can be summed
// into one.
LoadPhaseTotals& LoadPhaseTotals::operator+=(const LoadPhaseTotals& other) {
  map += other.map;
  first_batch += other.first_batch;
  later_batches += other.later_batches;
  fill += other.fill;
  unmap += other.unmap;
  card += other.card;
  total += other.total;
  loads += other.loads;
  later_batch_count += other.later_batch_count;
  return *this;
}

// totals_ is left alone so it accumulates over loads. The cut starts at the load's start in case
// no transport is mapped before the first fence.
void LoadPhases::begin() {
  intervals_.clear();
  card_since_cut_ = 0;
  load_start_ = Clock::now();
  cut_ = load_start_;
}

void LoadPhases::end() {
  totals_.total += seconds_since(load_start_);
  ++totals_.loads;
  // The cuts are the mapping, one fence per batch and the fence after the
  // fill: the last interval is the fill, the first is batch 0.
  if (intervals_.size() >= 2) {
    totals_.first_batch += intervals_.front();
    totals_.fill += intervals_.back();
    totals_.later_batches += std::accumulate(intervals_.begin() + 1, intervals_.end() - 1, 0.0);
    totals_.later_batch_count += intervals_.size() - 2;
  }
}

template <typename Result>
Result LoadPhases::in_card(Clock::time_point since, Result result) {
  const double seconds = seconds_since(since);
  totals_.card += seconds;
  card_since_cut_ += seconds;
  return result;
}

int LoadPhases::open(const char* path, int flags) { return card_.open(path, flags); }
int LoadPhases::close(int fd) { return card_.close(fd); }

int LoadPhases::ioctl(int fd, std::uint64_t request, std::uintptr_t argument) {
  const auto start = Clock::now();
  return in_card(start, card_.ioctl(fd, request, argument));
}

void* LoadPhases::mmap(void* address, std::size_t length, int protection, int flags, int fd,
                       off_t offset) {
  // Card windows (fd >= 0) pass through untimed; only the host transport is a phase.
  if (fd >= 0) return card_.mmap(address, length, protection, flags, fd, offset);
  // Host memory: the transport buffer.
  const auto start = Clock::now();
  transport_ = card_.mmap(address, length, protection, flags, fd, offset);
  totals_.map += seconds_since(start);
  // Cutting after the mapping keeps its time out of batch 0. Card time before it no longer counts
  // against the first interval.
  cut_ = Clock::now();
  card_since_cut_ = 0;
  return transport_;
}

int LoadPhases::munmap(void* address, std::size_t length) {
  // Only the transport's unmapping is timed; clearing transport_ stops a later unmap at the same
  // address from being timed again.
  if (address != transport_) return card_.munmap(address, length);
  const auto start = Clock::now();
  const int result = card_.munmap(address, length);
  totals_.unmap += seconds_since(start);
  transport_ = nullptr;
  return result;
}

long LoadPhases::page_size() { return card_.page_size(); }

std::uint32_t LoadPhases::read32(std::byte* window, std::uint32_t offset) {
  const auto start = Clock::now();
  return in_card(start, card_.read32(window, offset));
}

void LoadPhases::write32(std::byte* window, std::uint32_t offset, std::uint32_t value) {
  const auto start = Clock::now();
  card_.write32(window, offset, value);
  // The 0 only satisfies in_card's result; the call is made for the time it adds.
  in_card(start, 0);
}

void LoadPhases::full_fence() {
  // The fence itself falls inside the interval it closes. Example: 5 ms since the cut, 2 ms of it
  // in the card, gives a 3 ms interval.
  card_.full_fence();
  const auto now = Clock::now();
  intervals_.push_back(std::chrono::duration<double>(now - cut_).count() - card_since_cut_);
  cut_ = now;
  card_since_cut_ = 0;
}

// Forwarded untimed; none of these affect the phases.
int LoadPhases::block_all_signals() { return card_.block_all_signals(); }
driver::Instant LoadPhases::now() { return card_.now(); }
void LoadPhases::sleep_for(driver::Duration duration) { card_.sleep_for(duration); }

}  // namespace zuv::bench
