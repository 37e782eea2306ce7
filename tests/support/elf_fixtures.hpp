#pragma once
// Ready-made ELF fixtures shared by several suites.
#include <cstdint>
#include <vector>

#include "support/elf_writer.hpp"

namespace zuv::testing {

// A small Vorrel kernel object: sections .text, .data, .rela.text, .rel.data;
// a file symbol, a local mapping symbol "$x", the global function "add" and
// object "table", the undefined "helper"; relocation types 9 and 4 in .text
// and 1 in .data.
ElfWriter kernel_object_writer();
std::vector<std::uint8_t> kernel_object();

}  // namespace zuv::testing

#include <filesystem>
#include <optional>
#include <string>

namespace zuv::testing {

// The directory of the fake SDK (bin/hovc, bin/hov-objdump) used in tests.
std::filesystem::path fake_sdk_dir();

// The argument lists the fake SDK tools recorded in a log directory, in run
// order; each starts with the tool's name.
std::vector<std::vector<std::string>> fake_sdk_runs(const std::filesystem::path& log_dir);

// Sets an environment variable (or unsets it, for nullopt) and restores the
// earlier value when it goes out of scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace zuv::testing
