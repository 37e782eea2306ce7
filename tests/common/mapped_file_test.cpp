/*
 * Tests SharedBytes, a byte view whose copies and subspans share one block of memory and keep it
 * alive. Also tests the file loaders. map_whole_file maps non-empty regular files and returns
 * nothing for empty files, directories and pipes. map_or_read_file returns the whole contents or
 * throws SystemError. read_file_bytes refills a buffer the caller owns. TempDir gives each process
 * its own directory and removes it together with everything inside.
 */
#include "zuv/common/mapped_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zuv/common/error.hpp"
#include "zuv/common/file_descriptor.hpp"
#include "zuv/common/file_io.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  // The process id keeps test runs happening at the same time from sharing one directory.
  fs::path path =
      fs::temp_directory_path() / ("zuv_mapped_file_test_" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name, const std::string& contents) const {
    const fs::path at = path / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(at, std::ios::binary) << contents;
    return at.string();
  }
};

TEST(SharedBytes, SharesWhatItHoldsAndComparesContents) {
  const SharedBytes whole(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
  const std::uint8_t* data = whole.data();
  const SharedBytes middle = whole.subspan(1, 3);
  // subspan(1, 3) points into the original memory at the same address plus the offset, with no
  // copy.
  EXPECT_EQ(middle.data(), data + 1);
  EXPECT_EQ(middle, (SharedBytes{2, 3, 4}));
  EXPECT_NE(middle, (SharedBytes{2, 3}));
  // Equality compares contents, so a default view and a view of an empty vector are equal.
  EXPECT_EQ(SharedBytes{}, SharedBytes(std::vector<std::uint8_t>{}));
  EXPECT_TRUE(SharedBytes{}.empty());

  // The memory lives as long as any view of it.
  SharedBytes last;
  {
    const SharedBytes owner(std::vector<std::uint8_t>(1000, 7));
    // Only this one-byte view outlives the scope, and it alone keeps the 1000 bytes alive.
    last = owner.subspan(999, 1);
  }
  EXPECT_EQ(last, SharedBytes{7});
}

TEST(MappedFile, MapsRegularFilesOnly) {
  const TempDir dir;
  const std::string path = dir.file("data.bin", "mapped bytes");
  const FileDescriptor file = open_for_reading(path.c_str());
  const auto mapped = map_whole_file(file.get());
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(std::string(mapped->begin(), mapped->end()), "mapped bytes");

  // Empty files, directories and pipes are read, not mapped.
  const FileDescriptor empty = open_for_reading(dir.file("empty", "").c_str());
  // An empty file yields nothing rather than an empty mapping.
  EXPECT_FALSE(map_whole_file(empty.get()).has_value());
  const FileDescriptor directory = open_for_reading(dir.path.c_str());
  EXPECT_FALSE(map_whole_file(directory.get()).has_value());
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const FileDescriptor read_end(pipe_ends[0]);
  const FileDescriptor write_end(pipe_ends[1]);
  EXPECT_FALSE(map_whole_file(read_end.get()).has_value());
}

TEST(MappedFile, MapOrReadGivesTheWholeFileOrTheSystemError) {
  const TempDir dir;
  EXPECT_EQ(map_or_read_file(dir.file("a", "abc")), (SharedBytes{'a', 'b', 'c'}));
  // An empty file comes back as an empty SharedBytes, not as an error.
  EXPECT_TRUE(map_or_read_file(dir.file("empty", "")).empty());
  try {
    map_or_read_file((dir.path / "missing").string());
    FAIL() << "a missing file was read";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
  try {
    map_or_read_file(dir.path.string());
    FAIL() << "a directory was read";
  } catch (const SystemError& e) {
    // A directory cannot be mapped, and reading it fails with EISDIR, which surfaces as the
    // SystemError.
    EXPECT_EQ(e.error_number(), EISDIR);
  }
}

TEST(MappedFile, OneBufferReadsFileAfterFileWhole) {
  const TempDir dir;
  std::vector<std::uint8_t> bytes;
  read_file_bytes(dir.file("long", "abcdef"), bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
  // The buffer's size follows each file, so after reading abcdef and then xy it holds two bytes.
  read_file_bytes(dir.file("short", "xy"), bytes);  // nothing of the longer file stays
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'x', 'y'}));
  read_file_bytes(dir.file("empty", ""), bytes);
  EXPECT_TRUE(bytes.empty());
  try {
    read_file_bytes((dir.path / "missing").string(), bytes);
    FAIL() << "a missing file was read";
  } catch (const SystemError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
}

}  // namespace
}  // namespace zuv
