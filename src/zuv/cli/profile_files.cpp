#include "zuv/cli/profile_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "zuv/common/error.hpp"

namespace zuv::cli {
namespace {

template <typename Read>
auto read_file(const Path& path, Read read) {
  // A directory opens as a stream that reads nothing: name the real fault.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throw_system_error(EISDIR);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw_system_error(errno != 0 ? errno : EIO);
  return read(in);
}

}  // namespace

package::ProfileReport read_profile_file(const Path& path) {
  return read_file(path, [](std::istream& in) { return package::ProfileReport::read(in); });
}

package::memory_profile::MemoryProfile read_memory_profile_file(const Path& path) {
  return read_file(path, [](std::istream& in) {
    return package::memory_profile::MemoryProfile::read(in);
  });
}

}  // namespace zuv::cli
