/*
 * Opens a profile file by path and hands the descriptor to the matching reader, one function per
 * profile kind.
 */
#include "zuv/cli/commands/profile_files.hpp"

#include "zuv/common/file_descriptor.hpp"

namespace zuv::cli {

package::ProfileReport read_profile_file(const Path& path) {
  return package::ProfileReport::read(open_for_reading(path));
}

package::memory_profile::MemoryProfile read_memory_profile_file(const Path& path) {
  return package::memory_profile::MemoryProfile::read(open_for_reading(path));
}

}  // namespace zuv::cli
