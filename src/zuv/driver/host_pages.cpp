/*
 * Places host pages one after another in an arena, each on a page boundary, and records each
 * index's offset and size.
 */
#include "zuv/driver/host_pages.hpp"

#include "zuv/driver/error.hpp"

namespace zuv::driver {

HostPageLayout lay_out_host_pages(std::uint64_t page_size,
                                  std::span<const package::HostPage> pages) {
  HostPageLayout layout;
  for (const package::HostPage& page : pages) {
    const auto rounded = checked_add(layout.arena_size, page_size - 1);
    if (!rounded) throw DriverError::invalid("host page arena is too large");
    // Masking rounds up only for a power of two: an arena end of 5000 with 4096-byte pages gives
    // 9095, masked to 8192.
    const std::uint64_t start = *rounded & ~(page_size - 1);
    const auto end = checked_add(start, page.size);
    if (!end) throw DriverError::invalid("host page arena is too large");
    layout.pages.insert_or_assign(page.index, HostPageRange{start, page.size});
    layout.arena_size = *end;
  }
  return layout;
}

}  // namespace zuv::driver
