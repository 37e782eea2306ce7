#include "zuv/elf/kernel_artifact.hpp"

#include <openssl/sha.h>

#include "zuv/common/error.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/elf/elf_error.hpp"

namespace zuv::elf {
namespace {

std::vector<std::uint8_t> read_object(const std::filesystem::path& path) {
  try {
    return read_file_bytes(path.string());
  } catch (const SystemError&) {
    rethrow_as_io();
  }
}

}  // namespace

ObjectSummary KernelArtifact::inspect() const { return inspect_object(read_object(object)); }

std::array<std::uint8_t, 32> KernelArtifact::digest() const {
  const auto bytes = read_object(object);
  std::array<std::uint8_t, 32> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

}  // namespace zuv::elf
