#include "zuv/cli/profile_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "zuv/common/error.hpp"

namespace zuv::cli {
namespace {

// A directory opens as a file that reads nothing: name the real fault.
void refuse_directory(const Path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throw_system_error(EISDIR);
}

template <typename Read>
auto read_file(const Path& path, Read read) {
  refuse_directory(path);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw_system_error(errno != 0 ? errno : EIO);
  return read(in);
}

}  // namespace

package::ProfileReport read_profile_file(const Path& path) {
  refuse_directory(path);
  return package::ProfileReport::read(FileDescriptor::open_for_reading(path.c_str()));
}

package::memory_profile::MemoryProfile read_memory_profile_file(const Path& path) {
  return read_file(path, [](std::istream& in) {
    return package::memory_profile::MemoryProfile::read(in);
  });
}

}  // namespace zuv::cli
