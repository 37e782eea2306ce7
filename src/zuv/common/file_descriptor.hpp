#pragma once
// An owned file descriptor: closed once, by whoever holds it last. The closer
// is a parameter so that a descriptor opened through another layer (the
// driver's platform seam) is closed through that same layer.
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

}  // namespace zuv
