// Register access to the tile debug interface.
#include "zuv/driver/tile_debug.hpp"

#include <fmt/format.h>

#include "zuv/driver/device.hpp"
#include "zuv/driver/error.hpp"

namespace zuv::driver {
namespace {

// A block beyond the window is refused with the register-offset error, as any
// other offset would be.
std::uint32_t checked_offset(std::uint16_t physical_tile, std::uint32_t register_index) {
  const std::uint64_t offset = tdi::register_offset(physical_tile, register_index);
  if (offset > 0xFFFFFFFFu) throw DriverError::invalid(fmt::format("configuration offset 0x{:x}", offset));
  return static_cast<std::uint32_t>(offset);
}

}  // namespace

std::uint32_t Device::read_tile_debug(std::uint16_t physical_tile, std::uint32_t register_index) {
  return read_config(checked_offset(physical_tile, register_index));
}

void Device::write_tile_debug(std::uint16_t physical_tile, std::uint32_t register_index, std::uint32_t value) {
  write_config(checked_offset(physical_tile, register_index), value);
}

void Device::set_break_on_sync(std::uint16_t physical_tile, bool enabled) {
  const std::uint32_t controls = read_tile_debug(physical_tile, tdi::kBreakRegister);
  const std::uint32_t updated = enabled ? controls | tdi::kBreakOnSync : controls & ~tdi::kBreakOnSync;
  write_tile_debug(physical_tile, tdi::kBreakRegister, updated);
}

}  // namespace zuv::driver
