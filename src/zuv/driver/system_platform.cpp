/*
 * Forwards each Platform call to its POSIX or standard-library counterpart, so a failure comes
 * back as the system call's own result with the reason in errno. Register access is plain volatile
 * loads and stores on the mapped window. The fence is a sequentially consistent atomic fence, and
 * time comes from the steady clock. block_all_signals is the one call that converts an error
 * convention.
 */
#include "zuv/driver/system_platform.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace zuv::driver {

int SystemPlatform::open(const char* path, int flags) { return ::open(path, flags); }

int SystemPlatform::close(int fd) { return ::close(fd); }

int SystemPlatform::ioctl(int fd, std::uint64_t request, std::uintptr_t argument) {
  // ioctl takes its request as unsigned long, so the 64-bit request number is converted to that
  // type here.
  return ::ioctl(fd, static_cast<unsigned long>(request), argument);
}

void* SystemPlatform::mmap(void* address, std::size_t length, int protection, int flags, int fd,
                           off_t offset) {
  return ::mmap(address, length, protection, flags, fd, offset);
}

int SystemPlatform::munmap(void* address, std::size_t length) { return ::munmap(address, length); }

long SystemPlatform::page_size() { return ::sysconf(_SC_PAGESIZE); }

// Registers are read and written one whole aligned word at a time; volatile
// keeps the compiler from merging, splitting, caching or dropping accesses.
std::uint32_t SystemPlatform::read32(std::byte* window, std::uint32_t offset) {
  return *reinterpret_cast<volatile std::uint32_t*>(window + offset);
}

void SystemPlatform::write32(std::byte* window, std::uint32_t offset, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(window + offset) = value;
}

void SystemPlatform::full_fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

int SystemPlatform::block_all_signals() {
  sigset_t all;
  if (::sigfillset(&all) != 0) return -1;
  // pthread_sigmask reports its error as its result, not in errno.
  const int result = ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  if (result != 0) {
    // Moving the returned code into errno makes this call fail like the others: -1, with the
    // reason in errno.
    errno = result;
    return -1;
  }
  return 0;
}

Instant SystemPlatform::now() { return std::chrono::steady_clock::now(); }

void SystemPlatform::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

}  // namespace zuv::driver
