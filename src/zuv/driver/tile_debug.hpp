#pragma once
// The tile debug interface: a block of sixteen debug registers per physical
// tile in the configuration space. Its register accesses are methods of
// Device; this header holds the layout.
#include <cstdint>

namespace zuv::driver::tdi {

inline constexpr std::uint32_t kBlockBase = 0x30000;
inline constexpr std::uint32_t kBlockStride = 0x40;

// Register 5 holds the break controls; kBreakOnSync stops the tile at its
// next synchronization.
inline constexpr std::uint32_t kBreakRegister = 5;
inline constexpr std::uint32_t kBreakOnSync = 0x20;

// Configuration offset of debug register `register_index` of `physical_tile`.
// Wide enough that no tile or register number wraps onto a valid offset.
constexpr std::uint64_t register_offset(std::uint16_t physical_tile, std::uint32_t register_index) {
  return kBlockBase + std::uint64_t{kBlockStride} * physical_tile + std::uint64_t{4} * register_index;
}

}  // namespace zuv::driver::tdi
