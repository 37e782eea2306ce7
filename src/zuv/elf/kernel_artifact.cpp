/*
 * Reads the artifact's object file again on each call, then summarises or hashes it; a failed
 * read's SystemError is rethrown as an ElfError of kind Io.
 */
#include "zuv/elf/kernel_artifact.hpp"

#include "zuv/common/error.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/sha256.hpp"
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

Sha256Digest KernelArtifact::digest() const { return sha256(read_object(object)); }

}  // namespace zuv::elf
