#pragma once
// Whole-file reads and writes. Every failure is the operating system's own
// error (SystemError), without the path: callers add context where they want it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/common/file_descriptor.hpp"

namespace zuv {

// The whole file; memory that cannot be had fails like a read (ENOMEM).
std::vector<std::uint8_t> read_file_bytes(const std::string& path);

// The whole file open as `fd`, read from its current position.
std::vector<std::uint8_t> read_whole_file(int fd);

// As read_file_bytes, into `bytes`, whose memory serves file after file: for
// callers that read many files one at a time, where the pages of a mapping or
// of a new buffer per file would cost a page fault each.
void read_file_bytes(const std::string& path, std::vector<std::uint8_t>& bytes);

// A file created (or emptied) for writing and written in pieces: the one way
// output files are written. Small pieces are gathered and handed to the
// system together; a piece as large as the gathering buffer goes straight
// from the caller's memory. A failed open, write or close (where a deferred
// write error shows) is an error; after a failed write what was gathered is
// dropped.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  // Hands over what was gathered and closes the file, ignoring failures:
  // close() is how a writer learns that everything arrived.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);
  void write(std::span<const std::uint8_t> bytes);
  // Hands what was gathered to the system.
  void flush();
  // Flushes and closes the file.
  void close();

 private:
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  FileDescriptor file_;
  std::unique_ptr<char[]> buffer_;  // kBufferSize bytes, made at the first small piece
  std::size_t gathered_ = 0;
};

// Creates or empties the file and writes the bytes; a failed open, write or
// close (where a deferred write error shows) is an error.
void write_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes);
void write_file_text(const std::string& path, std::string_view text);

}  // namespace zuv
