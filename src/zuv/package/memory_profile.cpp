// Reading a memory-profile file. The order of the reads is the order in
// which faults are reported: per tile its two numbers, then its regions;
// the memory window last.
#include "zuv/package/memory_profile.hpp"

#include <limits>
#include <string_view>

#include "zuv/package/capnp_file.hpp"
#include "zuv/package/memory_profile.capnp.h"

namespace zuv::package::memory_profile {
namespace {

// Takes the text by its stored size rather than up to a NUL; bytes that are not valid UTF-8 fail
// with a Utf8 PackageError.
std::string text_of(capnp::Text::Reader text) {
  return checked_utf8(std::string_view(text.cStr(), text.size()));
}

// Tile numbers are stored in 32 bits but kept as u16: 65535 passes unchanged, while 65536 fails
// with, for example, "logical tile exceeds u16".
std::uint16_t tile_number(std::uint32_t value, const char* which) {
  if (value > std::numeric_limits<std::uint16_t>::max()) {
    throw_invalid(std::string(which) + " tile exceeds u16");
  }
  return static_cast<std::uint16_t>(value);
}

MemoryRegion read_region(schema::MemoryRegion::Reader region) {
  MemoryRegion out;
  out.address = region.getAddress();
  out.size = region.getSize();
  out.category = text_of(region.getCategory());
  out.name = text_of(region.getName());
  // The tensor stays empty unless hasTensor is set, so a stored tensor of 0 can be told apart from
  // no tensor at all.
  if (region.getHasTensor()) out.tensor = region.getTensor();
  out.live_from = region.getLiveFrom();
  out.live_until = region.getLiveUntil();
  return out;
}

TileMemory read_tile(schema::TileMemory::Reader tile) {
  TileMemory out;
  out.logical_tile = tile_number(tile.getLogicalTile(), "logical");
  out.physical_tile = tile_number(tile.getPhysicalTile(), "physical");
  const auto regions = tile.getRegions();
  out.regions.reserve(regions.size());
  for (auto region : regions) out.regions.push_back(read_region(region));
  return out;
}

MemoryProfile read_profile(schema::MemoryProfile::Reader root) {
  const std::uint32_t version = root.getSchemaVersion();
  // Only version 1 is read; any other version fails before a single tile is read.
  if (version != 1) {
    throw_invalid("unsupported memory profile schema version " + std::to_string(version));
  }
  MemoryProfile profile;
  const auto tiles = root.getTiles();
  profile.tiles.reserve(tiles.size());
  for (auto tile : tiles) profile.tiles.push_back(read_tile(tile));
  profile.memory_base = root.getMemoryBase();
  profile.memory_size = root.getMemorySize();
  return profile;
}

template <typename Source>
MemoryProfile read_from(Source&& source) {
  CapnpFile file(std::forward<Source>(source));
  const auto root = file.root<schema::MemoryProfile>();
  // The file is opened and its root taken outside with_capnp_errors; only the field reads of
  // read_profile run inside it.
  return with_capnp_errors([&] { return read_profile(root); });
}

}  // namespace

// Both overloads share read_from; this one reads from the stream's current position.
MemoryProfile MemoryProfile::read(std::istream& in) { return read_from(in); }

// The descriptor is moved into CapnpFile, so the caller no longer owns it.
MemoryProfile MemoryProfile::read(FileDescriptor file) { return read_from(std::move(file)); }

}  // namespace zuv::package::memory_profile
