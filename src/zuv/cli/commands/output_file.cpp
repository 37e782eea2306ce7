/*
 * Writes a text file through POSIX calls, looping until the whole text is stored.
 */
#include "zuv/cli/commands/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zuv/common/error.hpp"

namespace zuv::cli {

void write_text_file(const Path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_system_error();
  // A write may store only part of the text; the loop resumes after the written prefix and retries
  // calls interrupted by a signal.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which could overwrite it.
      const int error = errno;
      ::close(fd);
      throw_system_error(error);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) throw_system_error();
}

}  // namespace zuv::cli
