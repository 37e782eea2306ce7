#pragma once
// Writers of profile and memory-profile files for tests: the files the
// outside tools would write, built from the model with the same schemas.
#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/little_endian.hpp"
#include "zuv/package/memory_profile.capnp.h"
#include "zuv/package/memory_profile.hpp"
#include "zuv/package/package_error.hpp"
#include "zuv/package/profile.capnp.h"
#include "zuv/package/profile_report.hpp"

namespace zuv::testing {

inline std::string bytes_of(const kj::Array<capnp::word>& words) {
  auto bytes = words.asBytes();
  return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
}

// The message in the standard stream framing.
inline std::string framed(capnp::MessageBuilder& message) {
  return bytes_of(capnp::messageToFlatArray(message));
}

// The message in its canonical form, in the standard stream framing: one
// segment, every struct cut after its last word that is not zero, so that a
// list of structs that are all default holds no words but its tag.
inline std::string canonical_file(capnp::MessageBuilder& message) {
  const kj::Array<capnp::word> words =
      message.getRoot<capnp::AnyPointer>().asReader().getAs<capnp::AnyStruct>().canonicalize();
  const kj::ArrayPtr<const capnp::word> segments[] = {words};
  return bytes_of(capnp::messageToFlatArray(segments));
}

// A message of the given words in one segment, framed by hand: for messages
// no builder would write.
inline std::string raw_message(const std::vector<std::uint64_t>& words) {
  std::string bytes;
  append_u32(bytes, 0);  // segments - 1
  append_u32(bytes, static_cast<std::uint32_t>(words.size()));
  for (std::uint64_t word : words) append_u64(bytes, word);
  return bytes;
}

inline capnp::Text::Reader text(const std::string& bytes) { return {bytes.data(), bytes.size()}; }

inline void fill_profile(package::schema::Profile::Builder root,
                         const package::ProfileReport& report, std::uint32_t version = 2) {
  root.setSchemaVersion(version);
  root.setClockHz(report.clock_hz);
  auto tiles = root.initTiles(static_cast<unsigned>(report.tiles.size()));
  for (unsigned t = 0; t < report.tiles.size(); ++t) {
    const auto& tile = report.tiles[t];
    tiles[t].setPhysicalTile(tile.physical_tile);
    auto samples = tiles[t].initSamples(static_cast<unsigned>(tile.samples.size()));
    for (unsigned i = 0; i < tile.samples.size(); ++i) {
      const auto& sample = tile.samples[i];
      samples[i].setStartCycle(sample.start_cycle);
      samples[i].setEndCycle(sample.end_cycle);
      auto step = samples[i].initStep();
      step.setLocalIndex(sample.step.local_index);
      step.setPhase(sample.step.phase);
      step.setEpoch(sample.step.epoch);
      step.setOperation(text(sample.step.operation));
      step.setKind(static_cast<package::schema::StepKind>(sample.step.kind));
      step.setKernel(text(sample.step.kernel));
      auto metadata = step.initMetadata(static_cast<unsigned>(sample.step.metadata.size()));
      for (unsigned m = 0; m < sample.step.metadata.size(); ++m) {
        metadata[m].setName(text(sample.step.metadata[m].name));
        metadata[m].setValue(text(sample.step.metadata[m].value));
      }
    }
  }
}

inline std::string profile_file(const package::ProfileReport& report, std::uint32_t version = 2) {
  capnp::MallocMessageBuilder message;
  fill_profile(message.initRoot<package::schema::Profile>(), report, version);
  return framed(message);
}

inline void fill_memory_profile(package::memory_profile::schema::MemoryProfile::Builder root,
                                const package::memory_profile::MemoryProfile& profile,
                                std::uint32_t version = 1) {
  root.setSchemaVersion(version);
  root.setMemoryBase(profile.memory_base);
  root.setMemorySize(profile.memory_size);
  auto tiles = root.initTiles(static_cast<unsigned>(profile.tiles.size()));
  for (unsigned t = 0; t < profile.tiles.size(); ++t) {
    const auto& tile = profile.tiles[t];
    tiles[t].setLogicalTile(tile.logical_tile);
    tiles[t].setPhysicalTile(tile.physical_tile);
    auto regions = tiles[t].initRegions(static_cast<unsigned>(tile.regions.size()));
    for (unsigned r = 0; r < tile.regions.size(); ++r) {
      const auto& region = tile.regions[r];
      regions[r].setAddress(region.address);
      regions[r].setSize(region.size);
      regions[r].setCategory(text(region.category));
      regions[r].setName(text(region.name));
      regions[r].setHasTensor(region.tensor.has_value());
      regions[r].setTensor(region.tensor.value_or(0));
      regions[r].setLiveFrom(region.live_from);
      regions[r].setLiveUntil(region.live_until);
    }
  }
}

inline std::string memory_profile_file(const package::memory_profile::MemoryProfile& profile,
                                       std::uint32_t version = 1) {
  capnp::MallocMessageBuilder message;
  fill_memory_profile(message.initRoot<package::memory_profile::schema::MemoryProfile>(), profile,
                      version);
  return framed(message);
}

// Canonical files whose tiles are all default: 40 bytes whatever the count.
inline std::string canonical_default_tiles_profile(unsigned tiles) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<package::schema::Profile>();
  root.setSchemaVersion(2);
  root.initTiles(tiles);
  return canonical_file(message);
}

inline std::string canonical_default_tiles_memory_profile(unsigned tiles) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<package::memory_profile::schema::MemoryProfile>();
  root.setSchemaVersion(1);
  root.initTiles(tiles);
  return canonical_file(message);
}

// Reads `bytes` with File::read (ProfileReport or MemoryProfile).
template <typename File>
File read_file(const std::string& bytes) {
  std::istringstream in(bytes);
  return File::read(in);
}

// Kind and message of the failure of reading `bytes` as a File.
template <typename File>
std::pair<package::PackageError::Kind, std::string> read_failure(const std::string& bytes) {
  try {
    read_file<File>(bytes);
  } catch (const package::PackageError& e) {
    return {e.kind(), e.message()};
  }
  return {package::PackageError::Kind::Invalid, "no error"};
}

}  // namespace zuv::testing
