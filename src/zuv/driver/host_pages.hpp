#pragma once
// Where the pages of a host-exchange description lie in a host session's
// arena, and the checked arithmetic that maps host-call slices onto it.
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "zuv/package/model.hpp"

namespace zuv::driver {

// One host page in the arena: its byte offset and its size.
struct HostPageRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  bool operator==(const HostPageRange&) const = default;
};

struct HostPageLayout {
  std::map<std::uint32_t, HostPageRange> pages;
  std::uint64_t arena_size = 0;
};

// Places the pages in list order, each at the previous page's end rounded up
// to a multiple of `page_size` (a power of two) so that it can be attached on
// its own; the arena ends at the last page's end. A repeated index replaces
// the earlier entry. Throws DriverError (Invalid) when a sum overflows.
HostPageLayout lay_out_host_pages(std::uint64_t page_size,
                                  std::span<const package::HostPage> pages);

// a + b, or nothing when the sum does not fit 64 bits.
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

}  // namespace zuv::driver
