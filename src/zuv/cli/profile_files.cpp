/*
 * Opens the file at a path and reads a profile report, or a memory profile, from the stream using
 * that type's own reader.
 */
#include "zuv/cli/profile_files.hpp"

#include "zuv/cli/commands/package_files.hpp"

namespace zuv::cli {

package::ProfileReport read_profile_file(const Path& path) {
  std::ifstream in = open_for_reading(path);
  return package::ProfileReport::read(in);
}

package::memory_profile::MemoryProfile read_memory_profile_file(const Path& path) {
  std::ifstream in = open_for_reading(path);
  return package::memory_profile::MemoryProfile::read(in);
}

}  // namespace zuv::cli
