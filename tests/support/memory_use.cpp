/*
 * Measures how far an action raises the resident high-water mark. It resets the mark, reads the
 * current resident size, runs the action under a temporary address-space cap, and then reads the
 * mark again.
 */
#include "support/memory_use.hpp"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace zuv::testing {
namespace {

// A "Vm...:  1234 kB" line of /proc/self/status, in bytes.
std::uint64_t status_bytes(const std::string& key) {
  // Scans whitespace-separated words for "key:" and reads the number that follows in kB, so 2048
  // gives 2097152. A missing key or an unreadable file gives 0.
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key + ":") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

bool reset_high_water_mark() {
  std::ofstream clear("/proc/self/clear_refs");
  // Writing 5 to clear_refs resets the peak resident size to the current size. A failed open or
  // write leaves the stream not good.
  clear << "5";
  clear.flush();
  return clear.good();
}

// Holds the address space to its current size plus a headroom while alive.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit([[maybe_unused]] std::uint64_t headroom) {
#ifndef __SANITIZE_ADDRESS__
    if (::getrlimit(RLIMIT_AS, &saved_) != 0) return;
    rlimit limited = saved_;
    limited.rlim_cur = status_bytes("VmSize") + headroom;
    // Only the soft limit is lowered. A value above the hard limit is not set, so the destructor
    // has nothing to restore.
    if (saved_.rlim_max != RLIM_INFINITY && limited.rlim_cur > saved_.rlim_max) return;
    active_ = ::setrlimit(RLIMIT_AS, &limited) == 0;
#endif
  }
  ~AddressSpaceLimit() {
    if (active_) ::setrlimit(RLIMIT_AS, &saved_);
  }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit saved_{};
  bool active_ = false;
};

}  // namespace

std::optional<std::uint64_t> peak_resident_growth(const std::function<void()>& action,
                                                  std::uint64_t address_space_headroom) {
  if (!reset_high_water_mark()) return std::nullopt;
  const std::uint64_t before = status_bytes("VmRSS");
  {
    // The block lifts the cap before VmHWM is read, and the destructor also lifts it when the
    // action throws.
    AddressSpaceLimit limit(address_space_headroom);
    action();
  }
  const std::uint64_t peak = status_bytes("VmHWM");
  // The result is clamped at zero so the unsigned subtraction cannot wrap.
  return peak > before ? peak - before : 0;
}

}  // namespace zuv::testing
