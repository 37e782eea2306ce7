#pragma once
// An owned file descriptor: closed once, by whoever holds it last. The closer
// is a parameter so that a descriptor opened through another layer (the
// driver's platform seam) is closed through that same layer.
//
// Also the one way bytes are read from and written to a descriptor.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

namespace zuv {

// Closes through the operating system.
struct SystemClose {
  int operator()(int fd) const noexcept;
};

template <typename Close>
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd, Close close = Close{}) noexcept : fd_(fd), close_(std::move(close)) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()), close_(std::move(other.close_)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
      close_ = std::move(other.close_);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  // Closes the descriptor; the result is not checked.
  ~UniqueFd() { close(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes now and returns what the closer returned (with errno set where it
  // failed), so that a deferred write error can be reported; 0 when nothing
  // was open.
  int close() noexcept {
    if (fd_ < 0) return 0;
    return close_(release());
  }

 private:
  int fd_ = -1;
  [[no_unique_address]] Close close_{};
};

using FileDescriptor = UniqueFd<SystemClose>;

// Opens `path` read-only, close-on-exec: the one way input files are opened.
// A directory opens; reading it then fails with the system's "Is a directory".
// Throws SystemError.
FileDescriptor open_for_reading(const char* path);
inline FileDescriptor open_for_reading(const std::string& path) {
  return open_for_reading(path.c_str());
}

// Creates or empties `path` for writing (mode 0666 before the umask),
// close-on-exec. Throws SystemError.
FileDescriptor open_for_writing(const char* path);

// Reads at most `size` bytes into `into` through `read`, which is called as
// ::read is called without its descriptor, again whenever a signal interrupts
// it. Returns the count, 0 at the end of the file, or -1 with errno set.
template <typename Read>
ssize_t read_some_through(Read&& read, void* into, std::size_t size) {
  for (;;) {
    const ssize_t got = read(into, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Writes all `size` bytes through `write`, which is called as ::write is
// called without its descriptor: again whenever a signal interrupts it, and
// on with the rest after a short write. Returns 0, or the errno of the
// failure. A write that takes no byte of a non-empty buffer fails with EIO:
// nothing says the next one would take any, so trying again could spin
// forever.
template <typename Write>
int write_all_through(Write&& write, const void* from, std::size_t size) {
  const auto* next = static_cast<const char*>(from);
  while (size > 0) {
    const ssize_t written = write(next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// The two above on a descriptor, through the operating system.
ssize_t read_some(int fd, void* into, std::size_t size) noexcept;
int write_all(int fd, const void* from, std::size_t size) noexcept;

}  // namespace zuv
