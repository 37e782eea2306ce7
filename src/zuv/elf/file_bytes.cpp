/*
 * Reads whole files into a vector and writes spans out through POSIX descriptors, reporting each
 * failure as a SystemError built from errno. A Descriptor owner closes the descriptor on every
 * exit path, and both I/O loops retry calls interrupted by a signal.
 */
#include "zuv/elf/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "zuv/common/error.hpp"

namespace zuv::elf {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (a deferred write error shows here).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_system_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw_system_error();
  std::vector<std::uint8_t> bytes;
  try {
    // The size is only a hint: a file that grows, or one that is not a regular file, is still read
    // until end of file.
    if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    for (;;) {
      // Keeps at least 64 KiB free past used; for example, used 70000 in a 131072-byte buffer
      // leaves 61072, so the buffer grows to 135536.
      if (bytes.size() - used < 65536) bytes.resize(used + 65536);
      const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw_system_error();
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    // Trims the zero-filled slack left by the last resize.
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    // Allocation failures, including length_error from an oversized resize, surface as ENOMEM, as
    // the header promises.
    throw_system_error(ENOMEM);
  } catch (const std::length_error&) {
    throw_system_error(ENOMEM);
  }
  return bytes;
}

void write_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw_system_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Short writes advance done and the loop goes on; an empty span still creates or truncates the
    // file.
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw_system_error();
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (fd.close() != 0) throw_system_error();
}

}  // namespace zuv::elf
