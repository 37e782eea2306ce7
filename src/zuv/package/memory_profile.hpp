#pragma once
// A memory profile read from a memory-profile file: per tile, the regions of
// tile memory an application uses, all in file order.
#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zuv/common/file_descriptor.hpp"

namespace zuv::package::memory_profile {

// A live_until of this value means the region stays live to the end.
inline constexpr std::uint64_t kLiveToEnd = std::numeric_limits<std::uint64_t>::max();

struct MemoryRegion {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::string category;
  std::string name;
  std::optional<std::uint64_t> tensor;
  std::uint64_t live_from = 0;
  std::uint64_t live_until = 0;
  bool operator==(const MemoryRegion&) const = default;
};

struct TileMemory {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::vector<MemoryRegion> regions;
  bool operator==(const TileMemory&) const = default;
};

struct MemoryProfile {
  std::uint32_t memory_base = 0;
  std::uint32_t memory_size = 0;
  std::vector<TileMemory> tiles;
  bool operator==(const MemoryProfile&) const = default;

  // Reads a memory-profile file (schema version 1) from the current position
  // of an opened file; bytes after the message are not read. Throws
  // PackageError; nothing partial is returned.
  static MemoryProfile read(std::istream& in);
  // As above, from the start of an opened file, which is taken over and
  // closed; a regular file is mapped rather than copied.
  static MemoryProfile read(FileDescriptor file);
};

}  // namespace zuv::package::memory_profile
