#pragma once
// Whole-file reads and writes. Every failure is the operating system's own
// error (SystemError), without the path: callers add context where they want it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/common/file_descriptor.hpp"
#include "zuv/common/shared_bytes.hpp"

namespace zuv {

// The whole file; memory that cannot be had fails like a read (ENOMEM).
std::vector<std::uint8_t> read_file_bytes(const std::string& path);

// The whole file open as `fd`, read from its current position.
std::vector<std::uint8_t> read_whole_file(int fd);

// As read_file_bytes, into `bytes`, whose memory serves file after file: for
// callers that read many files one at a time, where the pages of a mapping or
// of a new buffer per file would cost a page fault each.
void read_file_bytes(const std::string& path, std::vector<std::uint8_t>& bytes);

// The whole file without copying it where it can be mapped (a regular file),
// else read as above.
SharedBytes map_or_read_file(const std::string& path);

// A file created (or emptied) for writing and written in pieces; a failed
// open, write or close (where a deferred write error shows) is an error.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);

  void write(std::string_view bytes);
  // Closes the file; without it the destructor closes it and ignores failures.
  void close();

 private:
  FileDescriptor file_;
};

// Creates or empties the file and writes the bytes; a failed open, write or
// close (where a deferred write error shows) is an error.
void write_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes);
void write_file_text(const std::string& path, std::string_view text);

}  // namespace zuv
