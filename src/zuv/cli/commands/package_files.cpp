/*
 * Creates binary output streams, reporting an open failure as a system error.
 */
#include "zuv/cli/commands/package_files.hpp"

#include <cerrno>

#include "zuv/common/error.hpp"

namespace zuv::cli {

std::ofstream create_output_file(const Path& path) {
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // A failed open that left errno at zero is reported as EIO.
  if (!file) throw_system_error(errno != 0 ? errno : EIO);
  return file;
}

}  // namespace zuv::cli
