#include "zuv/common/file_io.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zuv/common/error.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;

struct TempFile {
  fs::path path = fs::temp_directory_path() / ("zuv_file_io_test_" + std::to_string(::getpid()));
  ~TempFile() { fs::remove(path); }

  std::string contents() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// `size` bytes that differ from piece to piece, so a piece out of place shows.
std::string piece(std::size_t size, char seed) {
  std::string bytes(size, seed);
  for (std::size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>(seed + i / 97);
  return bytes;
}

int error_number_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const SystemError& e) {
    return e.error_number();
  }
  return 0;
}

TEST(OutputFile, PiecesOfEverySizeArriveInOrder) {
  constexpr std::size_t kBuffer = 64 << 10;  // the gathering buffer
  const TempFile file;
  // Small pieces gathered, pieces that overflow what was gathered, pieces of
  // the buffer's size and larger that go straight through, empty pieces.
  const std::vector<std::size_t> sizes = {
      1,           100,         0, kBuffer - 101, 1,           kBuffer, 7,
      kBuffer - 7, kBuffer + 1, 3, 3 * kBuffer,   kBuffer - 1, 2};
  std::string expected;
  {
    OutputFile out(file.path.string());
    char seed = 'a';
    for (const std::size_t size : sizes) {
      const std::string bytes = piece(size, seed++);
      out.write(bytes);
      expected += bytes;
    }
    out.close();
  }
  EXPECT_EQ(file.contents(), expected);
}

TEST(OutputFile, WhatWasGatheredArrivesWithoutClose) {
  const TempFile file;
  {
    OutputFile out(file.path.string());
    out.write(std::string_view("partial "));
    out.write(std::vector<std::uint8_t>{'p', 'a', 'g', 'e'});
  }
  EXPECT_EQ(file.contents(), "partial page");
}

TEST(OutputFile, FailuresAreTheSystemsOwn) {
  // A small piece is gathered, so a full device shows when it is handed over.
  OutputFile small("/dev/full");
  small.write(std::string_view("x"));
  EXPECT_EQ(error_number_of([&] { small.close(); }), ENOSPC);

  OutputFile large("/dev/full");
  EXPECT_EQ(error_number_of([&] { large.write(piece(1 << 20, 'x')); }), ENOSPC);
  EXPECT_EQ(error_number_of([&] { large.close(); }), 0);  // nothing left to hand over

  EXPECT_EQ(error_number_of([] { OutputFile("/nonexistent/zuv/out"); }), ENOENT);
  EXPECT_EQ(error_number_of([] { write_file_text("/dev/full", "text"); }), ENOSPC);
}

TEST(WholeFiles, WrittenAndReadBack) {
  const TempFile file;
  write_file_text(file.path.string(), "old contents that are longer");
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xFF};
  write_file_bytes(file.path.string(), bytes);
  EXPECT_EQ(read_file_bytes(file.path.string()), bytes);
}

}  // namespace
}  // namespace zuv
