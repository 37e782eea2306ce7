// The real platform: the system calls behind the seam, exercised on files
// that stand in for the device node.
#include "zuv/driver/system_platform.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zuv/driver/device.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/host_buffer.hpp"
#include "zuv/driver/signals.hpp"

namespace zuv::driver {
namespace {

// Counts the entries of /proc/self/fd. The iterator's own descriptor is counted alike in every
// call, so only a difference between two counts shows a descriptor opened or closed.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// Reads the whole of /proc/self/maps as text, so a test can search the current mappings for a
// file's path.
std::string process_maps() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

// Returns the DriverError that Device::open throws for path. If the open succeeds, it records a
// non-fatal failure and returns a placeholder error, so the caller's checks still run.
DriverError open_error(Platform& platform, const std::string& path) {
  try {
    Device::open(platform, path);
  } catch (const DriverError& error) {
    return error;
  }
  ADD_FAILURE() << "opening " << path << " succeeded";
  return DriverError::invalid("<none>");
}

TEST(SystemPlatform, RegisterAccessGoesToTheSharedMapping) {
  SystemPlatform platform;
  const int fd = ::memfd_create("zuv-window", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Both mappings cover the same 0x80000 bytes of one memfd, so a word written through the first
  // must read back through the second. 0x7FFFC is the last whole word of the mapping.
  ASSERT_EQ(::ftruncate(fd, 0x80000), 0);
  auto* first = static_cast<std::byte*>(
      platform.mmap(nullptr, 0x80000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  auto* second = static_cast<std::byte*>(
      platform.mmap(nullptr, 0x80000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(first, MAP_FAILED);
  ASSERT_NE(second, MAP_FAILED);
  platform.write32(first, 0x7FFFC, 0xA1B2C3D4);
  platform.full_fence();
  EXPECT_EQ(platform.read32(second, 0x7FFFC), 0xA1B2C3D4u);
  EXPECT_EQ(std::to_integer<int>(second[0x7FFFC]), 0xD4);  // little-endian word
  EXPECT_EQ(platform.munmap(first, 0x80000), 0);
  EXPECT_EQ(platform.munmap(second, 0x80000), 0);
  EXPECT_EQ(platform.close(fd), 0);
}

TEST(SystemPlatform, MissingNodeFailsAtOpen) {
  SystemPlatform platform;
  const DriverError error = open_error(platform, "/nonexistent/zuv0");
  EXPECT_EQ(error.message(), "open ZUV device: No such file or directory");
}

TEST(SystemPlatform, NodeWithoutMappingFailsAtTheMapAndIsClosed) {
  SystemPlatform platform;
  const std::size_t before = open_descriptors();
  // /dev/null opens but refuses mmap with ENODEV. The unchanged descriptor count shows that the
  // descriptor opened before the failure was closed again.
  const DriverError error = open_error(platform, "/dev/null");
  EXPECT_EQ(error.kind(), DriverError::Kind::Io);
  EXPECT_STREQ(error.operation(), "map configuration BAR");
  EXPECT_EQ(error.error_number(), ENODEV);
  EXPECT_EQ(open_descriptors(), before);
}

TEST(SystemPlatform, RegularFileFailsAtTheAttachRequestAndIsReleased) {
  SystemPlatform platform;
  // The process id in the name keeps concurrent test processes from sharing one file.
  const auto path =
      std::filesystem::temp_directory_path() / ("zuv-node-" + std::to_string(::getpid()));
  {
    // Seeking to 0x80000 - 1 and writing one byte sizes the file to 0x80000, so the mapping
    // succeeds and the failure comes at the ioctl, which a regular file answers with ENOTTY.
    std::ofstream file(path, std::ios::binary);
    file.seekp(0x80000 - 1);
    file.put('\0');
  }
  const std::size_t before = open_descriptors();
  const DriverError error = open_error(platform, path.string());
  EXPECT_EQ(error.message(), "attach ZUV: Inappropriate ioctl for device");
  EXPECT_EQ(open_descriptors(), before);
  // The path's absence from the maps shows that the mapping made before the failed attach was
  // removed as well.
  EXPECT_EQ(process_maps().find(path.string()), std::string::npos);
  std::filesystem::remove(path);
}

TEST(SystemPlatform, HostBufferIsPageAlignedZeroedMemory) {
  SystemPlatform platform;
  const long page = platform.page_size();
  ASSERT_GT(page, 0);
  // One byte more than a page makes the buffer span two pages; its start must still be
  // page-aligned and every byte zero.
  HostBuffer buffer = HostBuffer::create(platform, static_cast<std::uint64_t>(page) + 1);
  EXPECT_EQ(
      reinterpret_cast<std::uintptr_t>(buffer.bytes().data()) % static_cast<std::uintptr_t>(page),
      0u);
  EXPECT_THAT(buffer.bytes(), ::testing::Each(std::byte{0}));
}

TEST(SystemPlatform, BlockingSignalsBlocksEveryBlockableSignal) {
  // In a child process: the test process itself must keep its signals.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // In the child, exit status 2 means the call threw and 1 means one of the four sampled signals
  // is not blocked. _exit skips the atexit handlers and stream flushes copied from the parent test
  // process.
  if (child == 0) {
    SystemPlatform platform;
    try {
      block_device_interrupt_signals(platform);
    } catch (...) {
      ::_exit(2);
    }
    // SIG_BLOCK with a null set changes nothing and only fetches the current mask into blocked.
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    const bool all = sigismember(&blocked, SIGINT) == 1 && sigismember(&blocked, SIGTERM) == 1 &&
                     sigismember(&blocked, SIGHUP) == 1 && sigismember(&blocked, SIGUSR1) == 1;
    ::_exit(all ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zuv::driver
