#include "zuv/common/file_descriptor.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "zuv/common/error.hpp"

namespace zuv {
namespace {

using ::testing::ElementsAre;

// Records the descriptors it is asked to close and answers with `result`.
struct RecordingClose {
  std::vector<int>* closed = nullptr;
  int result = 0;
  int operator()(int fd) const noexcept {
    closed->push_back(fd);
    return result;
  }
};
using RecordedFd = UniqueFd<RecordingClose>;

TEST(UniqueFd, EachDescriptorIsClosedOnceByItsLastOwner) {
  std::vector<int> closed;
  {
    RecordedFd first(7, {&closed});
    RecordedFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), 7);
    RecordedFd third(8, {&closed});
    third = std::move(second);  // 8 goes, 7 stays with `third`
    EXPECT_THAT(closed, ElementsAre(8));
    RecordedFd kept(9, {&closed});
    EXPECT_EQ(kept.release(), 9);
    EXPECT_FALSE(kept.valid());
  }
  EXPECT_THAT(closed, ElementsAre(8, 7));
}

TEST(UniqueFd, ClosingNowReportsTheCloserResult) {
  std::vector<int> closed;
  RecordedFd fd(5, {&closed, -1});
  EXPECT_EQ(fd.close(), -1);
  EXPECT_EQ(fd.close(), 0);  // nothing left to close
  EXPECT_THAT(closed, ElementsAre(5));

  RecordedFd empty;
  EXPECT_EQ(empty.close(), 0);
  EXPECT_THAT(closed, ElementsAre(5));
}

TEST(FileDescriptor, OpensCloseOnExecAndClosesWhenDestroyed) {
  int number = -1;
  {
    const FileDescriptor file = open_for_reading("/dev/null");
    number = file.get();
    EXPECT_EQ(::fcntl(number, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  errno = 0;
  EXPECT_EQ(::fcntl(number, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  try {
    open_for_reading("/nonexistent/zuv-file");
    ADD_FAILURE() << "opened a missing file";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
  }
}

}  // namespace
}  // namespace zuv
