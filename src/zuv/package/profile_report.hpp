#pragma once
// A profile read from a profile file: per physical tile, the program steps the
// tile executed with their start and end cycles, all in file order.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "zuv/common/file_descriptor.hpp"

namespace zuv::package {

enum class ProfileStepKind : std::uint8_t { Exchange = 0, Compute = 1 };

struct ProfileMetadata {
  std::string name;
  std::string value;
  bool operator==(const ProfileMetadata&) const = default;
};

struct ProfileStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  // Empty when the step runs no kernel.
  std::string kernel;
  std::vector<ProfileMetadata> metadata;
  bool operator==(const ProfileStep&) const = default;
};

struct CycleSample {
  // Every sample owns its copy of the step, even when samples share one.
  ProfileStep step;
  // Cycle counts as recorded; the end may lie below the start.
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  bool operator==(const CycleSample&) const = default;
};

struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples;
  bool operator==(const TileProfile&) const = default;
};

struct ProfileReport {
  // Clock frequency in hertz as recorded; 0 when absent.
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles;
  bool operator==(const ProfileReport&) const = default;

  // Reads a profile file (schema version 1 or 2) from the current position of
  // an opened file; bytes after the message are not read. Throws
  // PackageError; nothing partial is returned.
  static ProfileReport read(std::istream& in);
  // As above, from the start of an opened file, which is taken over and
  // closed; a regular file is mapped rather than copied.
  static ProfileReport read(FileDescriptor file);
};

}  // namespace zuv::package
