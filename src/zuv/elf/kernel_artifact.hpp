#pragma once
// The three files one kernel compilation leaves in its output directory.
#include <filesystem>

#include "zuv/common/sha256.hpp"
#include "zuv/elf/inspect.hpp"

namespace zuv::elf {

struct KernelArtifact {
  std::filesystem::path gp;        // compiled kernel, "{name}.gp"
  std::filesystem::path object;    // extracted kernel object, "{name}.o"
  std::filesystem::path metadata;  // metadata, "{name}.json"

  // Summary of the object file; throws ElfError (Io for a failed read).
  ObjectSummary inspect() const;
  // SHA-256 of the object file; throws ElfError (Io for a failed read), or
  // std::bad_alloc when memory for the digest cannot be had.
  Sha256Digest digest() const;
};

}  // namespace zuv::elf
