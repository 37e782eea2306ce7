/*
 * Opens files as owned descriptors through one helper, and binds the retrying read and write loops
 * to the system calls.
 */
#include "zuv/common/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "zuv/common/error.hpp"

namespace zuv {
namespace {

FileDescriptor open_or_throw(const char* path, int flags, mode_t mode = 0) {
  // O_CLOEXEC is added to every open here, so these descriptors are not inherited by a program
  // started with exec.
  const int fd = ::open(path, flags | O_CLOEXEC, mode);
  // errno is read right after the failed open, before any other call can change it.
  if (fd < 0) throw_system_error();
  return FileDescriptor(fd);
}

}  // namespace

int SystemClose::operator()(int fd) const noexcept { return ::close(fd); }

FileDescriptor open_for_reading(const char* path) { return open_or_throw(path, O_RDONLY); }

FileDescriptor open_for_writing(const char* path) {
  return open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

ssize_t read_some(int fd, void* into, std::size_t size) noexcept {
  return read_some_through([fd](void* to, std::size_t n) { return ::read(fd, to, n); }, into, size);
}

int write_all(int fd, const void* from, std::size_t size) noexcept {
  return write_all_through([fd](const void* data, std::size_t n) { return ::write(fd, data, n); },
                           from, size);
}

}  // namespace zuv
