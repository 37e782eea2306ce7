/*
 * Declares the Platform for real runs. It overrides each of the interface's twelve calls with a
 * direct forward to the operating system, and it is final, so no class can derive from it.
 */
#pragma once
// The platform of a real run: the system calls themselves.
#include "zuv/driver/platform.hpp"

namespace zuv::driver {

// Holds no state, so one instance can serve every caller.
class SystemPlatform final : public Platform {
 public:
  int open(const char* path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, std::uint64_t request, std::uintptr_t argument) override;
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
             off_t offset) override;
  int munmap(void* address, std::size_t length) override;
  long page_size() override;
  std::uint32_t read32(std::byte* window, std::uint32_t offset) override;
  void write32(std::byte* window, std::uint32_t offset, std::uint32_t value) override;
  void full_fence() override;
  int block_all_signals() override;
  Instant now() override;
  void sleep_for(Duration duration) override;
};

}  // namespace zuv::driver
