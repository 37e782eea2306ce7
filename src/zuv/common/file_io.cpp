/*
 * Writes output files through a gathering buffer and reads whole files into a growing vector.
 * OutputFile collects small pieces in a 64 KiB buffer. It hands them to the descriptor on flush(),
 * on close(), or when the next piece would not fit. close() is where failures are reported, while
 * the destructor writes what is left and ignores errors. A read sizes the vector from fstat, reads
 * until read_some gives 0, and turns allocation failures into ENOMEM, so every failure is a
 * SystemError.
 */
#include "zuv/common/file_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "zuv/common/error.hpp"

namespace zuv {
namespace {

void write_whole_file(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.write(bytes);
  file.close();
}

void write_or_throw(int fd, const char* data, std::size_t size) {
  if (const int error = write_all(fd, data, size)) throw_system_error(error);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : file_(open_for_writing(path.c_str())) {}

OutputFile::~OutputFile() {
  if (file_.valid()) (void)write_all(file_.get(), buffer_.get(), gathered_);
}

void OutputFile::write(std::string_view bytes) {
  if (bytes.empty()) return;
  // A piece larger than the room left flushes first, so gathered bytes reach the file ahead of it.
  // With 61440 bytes gathered, a 5120-byte piece exceeds the 4096 left, so a flush comes first.
  if (bytes.size() > kBufferSize - gathered_) flush();
  // Without memory for the buffer every piece goes straight to the file.
  if (!buffer_ && bytes.size() < kBufferSize) buffer_.reset(new (std::nothrow) char[kBufferSize]);
  if (!buffer_ || bytes.size() >= kBufferSize) {
    write_or_throw(file_.get(), bytes.data(), bytes.size());
    return;
  }
  std::memcpy(buffer_.get() + gathered_, bytes.data(), bytes.size());
  gathered_ += bytes.size();
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void OutputFile::flush() {
  // gathered_ is zeroed before the write, so after a failed write the gathered bytes are dropped,
  // not written again. With nothing gathered, write_all makes no call, so a null buffer is never
  // read.
  write_or_throw(file_.get(), buffer_.get(), std::exchange(gathered_, 0));
}

void OutputFile::close() {
  int error = write_all(file_.get(), buffer_.get(), std::exchange(gathered_, 0));
  // Closed whatever the last write gave, so the descriptor is not kept.
  if (file_.close() != 0 && error == 0) error = errno;
  if (error != 0) throw_system_error(error);
}

namespace {

void read_whole_file(int fd, std::vector<std::uint8_t>& bytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw_system_error();

  try {
    // The size is a first guess only: the file may change while it is read,
    // and files that are not regular report none. One spare byte shows the
    // end without another allocation.
    const std::size_t guess =
        S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    // For a 100-byte file the vector holds 101 bytes. The first read gets 100 and the next gets 0
    // at the end, with no resize; the spare byte fills only when the file has grown.
    bytes.resize(guess + 1);
    std::size_t used = 0;
    for (;;) {
      // Growth is the larger of 64 KiB and half of what is held. With a guess of 0 the one-byte
      // vector, once filled, becomes 65537 bytes.
      if (used == bytes.size()) bytes.resize(used + std::max<std::size_t>(64 * 1024, used / 2));
      const ssize_t got = read_some(fd, bytes.data() + used, bytes.size() - used);
      if (got < 0) throw_system_error();
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    throw_system_error(ENOMEM);
  } catch (const std::length_error&) {
    throw_system_error(ENOMEM);
  }
}

}  // namespace

std::vector<std::uint8_t> read_whole_file(int fd) {
  std::vector<std::uint8_t> bytes;
  read_whole_file(fd, bytes);
  return bytes;
}

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  const FileDescriptor file = open_for_reading(path.c_str());
  return read_whole_file(file.get());
}

void read_file_bytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const FileDescriptor file = open_for_reading(path.c_str());
  read_whole_file(file.get(), bytes);
}

void write_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  write_whole_file(path,
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_file_text(const std::string& path, std::string_view text) {
  write_whole_file(path, text);
}

}  // namespace zuv
