#pragma once
// The three files one kernel compilation leaves in its output directory.
#include <array>
#include <cstdint>
#include <filesystem>

#include "zuv/elf/inspect.hpp"

namespace zuv::elf {

struct KernelArtifact {
  std::filesystem::path gp;        // compiled kernel, "{name}.gp"
  std::filesystem::path object;    // extracted kernel object, "{name}.o"
  std::filesystem::path metadata;  // metadata, "{name}.json"

  // Summary of the object file; throws ElfError (Io for a failed read).
  ObjectSummary inspect() const;
  // SHA-256 of the object file; throws ElfError (Io for a failed read).
  std::array<std::uint8_t, 32> digest() const;
};

}  // namespace zuv::elf
