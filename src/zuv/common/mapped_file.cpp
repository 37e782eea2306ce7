#include "zuv/common/mapped_file.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

namespace zuv {
namespace {

class Mapping {
 public:
  Mapping(void* address, std::size_t size) : address_(address), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { ::munmap(address_, size_); }

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(address_), size_};
  }

 private:
  void* address_;
  std::size_t size_;
};

}  // namespace

std::optional<SharedBytes> map_whole_file(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) return std::nullopt;
  std::shared_ptr<const Mapping> mapping;
  try {
    mapping = std::make_shared<const Mapping>(address, size);
  } catch (...) {
    ::munmap(address, size);
    throw;
  }
  // Reading every page in now turns a read error (or a file that shrank since
  // fstat) into a refusal here rather than a fault later.
  if (::madvise(address, size, MADV_POPULATE_READ) != 0) return std::nullopt;
  return SharedBytes(mapping->bytes(), mapping);
}

}  // namespace zuv
