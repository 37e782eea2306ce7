/*
 * Tests how UniqueFd hands over ownership, using a closer that records what it closes, and
 * exercises the real descriptor helpers on /dev/null, a pipe and /dev/full. It also drives the
 * retry logic of write_all_through and read_some_through with scripted system calls. ScriptedCall
 * gives out one prepared answer per call, in order, and records the size each call was offered.
 * Each case can then check both the final result and the exact sequence of sizes that led to it.
 */
#include "zuv/common/file_descriptor.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zuv/common/error.hpp"

namespace zuv {
namespace {

using ::testing::ElementsAre;

// Records the descriptors it is asked to close and answers with `result`.
struct RecordingClose {
  // Points at one vector shared by every copy of the closer, so the test sees every close,
  // whichever owner made it.
  std::vector<int>* closed = nullptr;
  int result = 0;
  // Pretends to close fd, and its result is what UniqueFd::close passes back.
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
    // Move assignment closes what `third` held before it takes over, and leaves `second` empty, so
    // `second` closes nothing later.
    third = std::move(second);  // 8 goes, 7 stays with `third`
    EXPECT_THAT(closed, ElementsAre(8));
    RecordedFd kept(9, {&closed});
    // release gives 9 back without closing it, so 9 never shows up in `closed`.
    EXPECT_EQ(kept.release(), 9);
    EXPECT_FALSE(kept.valid());
  }
  // Leaving the scope closes only 7, through `third`. The moved-from `first` and `second` and the
  // released `kept` close nothing.
  EXPECT_THAT(closed, ElementsAre(8, 7));
}

TEST(UniqueFd, ClosingNowReportsTheCloserResult) {
  std::vector<int> closed;
  // The closer answers -1, and close passes that answer on unchanged.
  RecordedFd fd(5, {&closed, -1});
  EXPECT_EQ(fd.close(), -1);
  EXPECT_EQ(fd.close(), 0);  // nothing left to close
  EXPECT_THAT(closed, ElementsAre(5));

  RecordedFd empty;
  // A default-constructed UniqueFd holds no descriptor, so close returns 0 without calling the
  // closer.
  EXPECT_EQ(empty.close(), 0);
  EXPECT_THAT(closed, ElementsAre(5));
}

TEST(FileDescriptor, OpensCloseOnExecAndClosesWhenDestroyed) {
  int number = -1;
  {
    const FileDescriptor file = open_for_reading("/dev/null");
    number = file.get();
    // The descriptor must carry FD_CLOEXEC so that exec does not inherit it.
    EXPECT_EQ(::fcntl(number, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  errno = 0;
  // After the destructor runs, the number no longer names an open descriptor, so fcntl fails.
  EXPECT_EQ(::fcntl(number, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  try {
    open_for_reading("/nonexistent/zuv-file");
    ADD_FAILURE() << "opened a missing file";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
  }
}

// A system call answered from a script: one result (and errno) per call,
// recording how many bytes each call was offered.
struct ScriptedCall {
  struct Answer {
    ssize_t result;
    int error = 0;
  };
  std::vector<Answer> answers;
  std::vector<std::size_t> offered;

  ssize_t operator()(std::size_t size) {
    // at() throws if a case makes more calls than it scripted, so an unexpected extra call fails
    // the test instead of reading past the script.
    const Answer answer = answers.at(offered.size());
    offered.push_back(size);
    // errno is set on every call, to 0 when the answer gives no error.
    errno = answer.error;
    return answer.result;
  }
};

TEST(WriteAll, ContinuesShortWritesRetriesInterruptionsAndNeverSpins) {
  struct Case {
    const char* name;
    std::vector<ScriptedCall::Answer> answers;
    int expected;
    std::vector<std::size_t> offered;
  };
  // Each case lists answers, expected result and offered sizes. For example, short writes offer
  // 10, then 10-3=7, then 7-1=6, and EINTR retries offer the same size again.
  const Case cases[] = {
      {"whole", {{10}}, 0, {10}},
      {"short writes continued", {{3}, {1}, {6}}, 0, {10, 7, 6}},
      {"interrupted, then on", {{-1, EINTR}, {4}, {-1, EINTR}, {6}}, 0, {10, 10, 6, 6}},
      {"failure", {{4}, {-1, ENOSPC}}, ENOSPC, {10, 6}},
      // No progress and no reason: reported, not tried again.
      {"nothing taken", {{2}, {0}}, EIO, {10, 8}},
  };
  const std::string bytes = "0123456789";
  for (const Case& c : cases) {
    ScriptedCall call{c.answers, {}};
    std::string arrived;
    const int result = write_all_through(
        [&](const void* from, std::size_t size) {
          // Only positive counts are appended, so `arrived` holds exactly the bytes accepted, in
          // the order they were accepted.
          const ssize_t taken = call(size);
          if (taken > 0)
            arrived.append(static_cast<const char*>(from), static_cast<std::size_t>(taken));
          return taken;
        },
        bytes.data(), bytes.size());
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_EQ(call.offered, c.offered) << c.name;
    // Only cases that succeed must have delivered all ten bytes in order.
    if (result == 0) {
      EXPECT_EQ(arrived, bytes) << c.name;
    }
  }
  // The script is empty, so any call would throw. A zero-length write must therefore return 0
  // without calling.
  ScriptedCall never{};
  EXPECT_EQ(write_all_through([&](const void*, std::size_t size) { return never(size); },
                              bytes.data(), 0),
            0);
}

TEST(ReadSome, RetriesInterruptionsOnly) {
  // The first read_some_through retries both EINTR answers and returns 4. End of file (0) and the
  // EIO failure come back as they are.
  ScriptedCall call{{{-1, EINTR}, {-1, EINTR}, {4}, {0}, {-1, EIO}}, {}};
  const auto read = [&](void*, std::size_t size) { return call(size); };
  char buffer[8];
  EXPECT_EQ(read_some_through(read, buffer, sizeof buffer), 4);
  EXPECT_EQ(read_some_through(read, buffer, sizeof buffer), 0);
  EXPECT_EQ(read_some_through(read, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  // Three reads made five calls: only the two interruptions were retried.
  EXPECT_EQ(call.offered.size(), 5u);
}

TEST(WriteAllAndReadSome, OnDescriptors) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const FileDescriptor read_end(ends[0]);
  const FileDescriptor write_end(ends[1]);
  // Five bytes fit in the pipe buffer, so this write finishes before anything reads.
  EXPECT_EQ(write_all(write_end.get(), "bytes", 5), 0);
  char buffer[8] = {};
  EXPECT_EQ(read_some(read_end.get(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "bytes");

  const FileDescriptor full = open_for_writing("/dev/full");
  // /dev/full refuses every write. write_all returns the ENOSPC as its result instead of throwing.
  EXPECT_EQ(write_all(full.get(), "x", 1), ENOSPC);
}

}  // namespace
}  // namespace zuv
