// The consistency rules of an application, checked in a fixed order; the
// first failing element is the one reported.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "zuv/package/application.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {
namespace {

// The largest 32-bit value; sums are formed in 64 bits and compared against it, so they are not
// allowed to wrap.
constexpr std::uint64_t kU32Max = 0xFFFFFFFF;

// Whether `offset + size <= length`, compared exactly (no 64-bit wrap).
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
  // The subtraction runs only once offset <= length holds. For example, offset 10, size 4 and
  // length 12 fail, because 4 > 12 - 10.
  return offset <= length && size <= length - offset;
}

void check_config_writes(const std::vector<DeviceConfigWrite>& writes) {
  std::unordered_set<std::uint32_t> seen;
  for (const auto& write : writes) {
    // Offsets must be multiples of 4 and appear once; a second write to 0x10 fails.
    if (write.offset % 4 != 0 || !seen.insert(write.offset).second) {
      throw_invalid("unaligned or duplicate device configuration write");
    }
  }
}

void check_segments(const TileImage& tile, const BlobStore& blobs) {
  for (const auto& segment : tile.segments) {
    // The end is summed in 64 bits, so 0xFFFFFF00 + 0x200 gives 0x1_0000_0100 and is reported
    // rather than wrapping to a low address.
    const std::uint64_t end = std::uint64_t{segment.address} + segment.memory_size;
    if (end > kU32Max) throw_invalid("segment address overflow");
    const bool inside = segment.address >= kTileMemoryBase && end <= kTileMemoryEnd &&
                        segment.file_size <= segment.memory_size && segment.blob < blobs.size() &&
                        fits(segment.blob_offset, segment.file_size, blobs[segment.blob].size());
    if (!inside) throw_invalid(fmt::format("invalid segment on tile {}", tile.physical_tile));
  }
}

// This check relies on check_segments having run first, so address + memory_size cannot wrap in 32
// bits.
void check_overlap(const TileImage& tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> intervals;
  for (const auto& segment : tile.segments) {
    // Empty segments occupy no memory and cannot overlap anything.
    if (segment.memory_size > 0) intervals.emplace_back(segment.address, segment.address + segment.memory_size);
  }
  std::sort(intervals.begin(), intervals.end());
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    // After sorting by start, each interval only needs comparing with its predecessor; a segment
    // ending exactly where the next begins is allowed.
    if (intervals[i].first < intervals[i - 1].second) {
      throw_invalid(fmt::format("overlapping segments on tile {}", tile.physical_tile));
    }
  }
}

void check_tiles(const Application& app) {
  std::unordered_set<std::uint32_t> seen;
  for (const auto& tile : app.tiles) {
    // A repeated tile number is reported before any of that tile's segments are checked.
    if (!seen.insert(tile.physical_tile).second) {
      throw_invalid(fmt::format("duplicate physical tile {}", tile.physical_tile));
    }
    check_segments(tile, app.blobs);
    check_overlap(tile);
  }
}

void check_bindings(const Application& app) {
  std::unordered_set<std::uint32_t> tiles;
  // Slices may only name tiles that are present in the application.
  for (const auto& tile : app.tiles) tiles.insert(tile.physical_tile);
  std::unordered_set<std::string> names;
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const auto& binding : *list) {
      // Names must be unique across inputs, outputs and weights together; an input and a weight
      // both named x fail.
      if (binding.name.empty() || !names.insert(binding.name).second) {
        throw_invalid(fmt::format("empty or duplicate binding {}", binding.name));
      }
      for (const auto& slice : binding.slices) {
        // The size is bounded before the end is summed, so the overflow test on the next lines
        // stays meaningful.
        if (slice.size > kU32Max) throw_invalid(fmt::format("binding {} slice is too large", binding.name));
        const std::uint64_t end = slice.tile_address + slice.size;
        if (end > kU32Max) throw_invalid("binding address overflow");
        if (!tiles.contains(slice.tile) || slice.tile_address < kTileMemoryBase || end > kTileMemoryEnd) {
          throw_invalid(fmt::format("binding {} references invalid tile memory", binding.name));
        }
      }
    }
  }
}

void check_host_exchange(const HostExchange& host) {
  std::unordered_map<std::uint32_t, std::uint64_t> page_sizes;
  for (const auto& page : host.pages) {
    // Each page index may be listed only once, and the attach order may name only listed pages.
    if (!page_sizes.emplace(page.index, page.size).second) throw_invalid("invalid host page table");
  }
  for (std::uint32_t index : host.attach_order) {
    if (!page_sizes.contains(index)) throw_invalid("invalid host page table");
  }
  // The command word, 4 bytes at command_offset, must fit in its page only when there are calls.
  if (!host.calls.empty()) {
    const auto page = page_sizes.find(host.command_page);
    if (page == page_sizes.end() || !fits(host.command_offset, 4, page->second)) {
      throw_invalid("invalid host startup protocol");
    }
  }
  for (const auto& call : host.calls) {
    for (const auto* slices : {&call.inputs, &call.outputs}) {
      for (const auto& slice : *slices) {
        const auto page = page_sizes.find(slice.page);
        if (page == page_sizes.end()) {
          throw_invalid(fmt::format("host call {} references missing page", call.name));
        }
        if (!fits(slice.page_offset, slice.size, page->second)) {
          throw_invalid(fmt::format("host call {} exceeds page bounds", call.name));
        }
      }
    }
  }
}

}  // namespace

// The checks run in this order, and the first failure stops validation.
void Application::validate() const {
  if (tiles.empty()) throw_invalid("application has no tiles");
  check_config_writes(device_config_writes);
  check_tiles(*this);
  check_bindings(*this);
  check_host_exchange(host_exchange);
}

}  // namespace zuv::package
