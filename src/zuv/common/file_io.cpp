#include "zuv/common/file_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "zuv/common/error.hpp"

namespace zuv {
namespace {

void write_all(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.write(bytes);
  file.close();
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : file_(open_for_writing(path.c_str())) {}

void OutputFile::write(std::string_view bytes) {
  if (const int error = write_all(file_.get(), bytes.data(), bytes.size())) {
    throw_system_error(error);
  }
}

void OutputFile::close() {
  if (file_.close() != 0) throw_system_error();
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
    bytes.resize(guess + 1);
    std::size_t used = 0;
    for (;;) {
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
  write_all(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_file_text(const std::string& path, std::string_view text) { write_all(path, text); }

}  // namespace zuv
