#include "zuv/cli/commands/package_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "zuv/common/error.hpp"

namespace zuv::cli {
namespace {

// Closes the descriptor when the scope ends (errors of a read-only close are
// of no consequence).
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<std::uint8_t> read_whole_file(const Path& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) throw_system_error();
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) throw_system_error();

  std::vector<std::uint8_t> bytes;
  try {
    // The size is a first guess only: the file may change while it is read,
    // and files that are not regular report none. One spare byte shows the
    // end without another allocation.
    const std::size_t guess = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    bytes.resize(guess + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) bytes.resize(used + std::max<std::size_t>(64 * 1024, used / 2));
      const ssize_t got = ::read(file.fd, bytes.data() + used, bytes.size() - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw_system_error();
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    throw_system_error(ENOMEM);
  }
  return bytes;
}

std::ifstream open_for_reading(const Path& path) {
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw_system_error(errno != 0 ? errno : EIO);
  return file;
}

std::ofstream create_output_file(const Path& path) {
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw_system_error(errno != 0 ? errno : EIO);
  return file;
}

void write_whole_file(const Path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_system_error();
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw_system_error(error);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) throw_system_error();
}

}  // namespace zuv::cli
