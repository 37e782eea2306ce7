#pragma once
// The one way the driver waits for the card: read, test what was read, and
// only then look at the deadline, so that at least one read happens and a
// read that matches wins even when it comes after the deadline. Deadlines
// are on the platform's monotonic clock.
#include <chrono>

#include "zuv/driver/platform.hpp"

namespace zuv::driver {

// Waits that may last seconds sleep this long between reads; they never
// busy-spin.
inline constexpr Duration kPollInterval = std::chrono::microseconds(100);
// Waits bounded by a few milliseconds read again at once, without sleeping.
inline constexpr Duration kSpin = Duration::zero();

template <typename Value>
struct Polled {
  bool met;
  Value last;  // the value of the final read
};

// Reads with `read` until `met` holds for the value read or `timeout` has
// passed, sleeping `interval` between reads (kSpin: not at all). A failing
// read is passed on at once.
template <typename Read, typename Met>
auto poll_until(Platform& platform, Duration timeout, Duration interval, Read read, Met met)
    -> Polled<decltype(read())> {
  const Instant deadline = platform.now() + timeout;
  while (true) {
    const auto value = read();
    if (met(value)) return {true, value};
    if (platform.now() >= deadline) return {false, value};
    if (interval != kSpin) platform.sleep_for(interval);
  }
}

}  // namespace zuv::driver
