#pragma once
// Drives the SDK's kernel compiler and object-dump tool to turn one kernel
// source into a compiled kernel, its extracted object and its metadata.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "zuv/elf/kernel_artifact.hpp"

namespace zuv::elf {

struct Toolchain {
  std::filesystem::path hovc;
  std::filesystem::path hov_objdump;
  std::string target;
  // Standard output of the caller, flushed before each tool starts so that
  // what was printed before stays before the tool's own output. May be null.
  std::ostream* output = nullptr;

  // The tools under sdk/"bin"; touches no file.
  static Toolchain from_sdk(const std::filesystem::path& sdk);

  // Runs hovc, then hov-objdump extract and metadata, and checks the extracted
  // object. Throws ElfError.
  KernelArtifact compile(const std::filesystem::path& source,
                         const std::filesystem::path& output_dir, const std::string& name,
                         const std::vector<std::string>& flags) const;
};

}  // namespace zuv::elf
