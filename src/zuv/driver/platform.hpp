#pragma once
// The seam between the driver and the operating system, at the shape of the
// system calls the driver makes. main() passes the real one down
// (SystemPlatform); tests pass a simulated card.
//
// Calls that can fail return what the system call returns (-1, or MAP_FAILED
// for mmap) and leave the reason in errno, so callers read errno exactly as
// they would after the real call.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zuv::driver {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

class Platform {
 public:
  virtual ~Platform() = default;

  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  // `argument` is the integer or the address passed with the request.
  virtual int ioctl(int fd, std::uint64_t request, std::uintptr_t argument) = 0;
  virtual void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
                     off_t offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
  virtual long page_size() = 0;

  // One aligned 32-bit access to the configuration window mapped at `window`;
  // the caller has checked the offset.
  virtual std::uint32_t read32(std::byte* window, std::uint32_t offset) = 0;
  virtual void write32(std::byte* window, std::uint32_t offset, std::uint32_t value) = 0;
  // Orders host-memory accesses against the card's (sequentially consistent).
  virtual void full_fence() = 0;

  // Adds every signal to the calling thread's blocked set.
  virtual int block_all_signals() = 0;

  // The monotonic clock and sleeping on it.
  virtual Instant now() = 0;
  virtual void sleep_for(Duration duration) = 0;
};

}  // namespace zuv::driver
