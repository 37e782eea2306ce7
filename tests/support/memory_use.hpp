#pragma once
// The memory a piece of code takes, measured inside the test process, for
// tests that hold the readers of outside files to what a file really holds
// rather than to the sizes it declares.
//
// Two measures:
// - the growth of the resident set's high-water mark (VmHWM, first reset to
//   the current resident size through /proc/self/clear_refs): every page the
//   code touched, whoever asked for it (operator new, malloc, mmap);
// - an address-space limit (RLIMIT_AS) of the current size plus a headroom
//   while the code runs, so that memory reserved but never touched fails
//   too. The address sanitizer keeps its heap in space it reserved at start,
//   which such a limit cannot see, so sanitized builds skip this one.
#include <cstdint>
#include <functional>
#include <optional>

namespace zuv::testing {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Whether memory the code gives back stays resident for a while (the address
// sanitizer's quarantine), so that the resident peak also counts what was
// freed: code that makes and drops many large buffers cannot be measured so.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kFreedMemoryStaysResident = true;
#else
inline constexpr bool kFreedMemoryStaysResident = false;
#endif

// Runs `action` (which may throw; the limit is lifted either way) and returns
// the growth of the resident high-water mark in bytes, or nothing when this
// system does not let a process reset its mark (the caller skips).
std::optional<std::uint64_t> peak_resident_growth(const std::function<void()>& action,
                                                  std::uint64_t address_space_headroom = 512 *
                                                                                         kMiB);

}  // namespace zuv::testing
