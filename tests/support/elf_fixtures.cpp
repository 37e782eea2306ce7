/*
 * Builds a shared ELF relocatable kernel object, finds the fake SDK directory beside the tests,
 * reads back the argument lists the fake tools logged, and swaps an environment variable for one
 * scope. The kernel object is also offered as a writer, so tests can set switches before build().
 * Section and symbol indices returned by the writer feed straight into the relocations. Log files
 * are read in name order, each holding NUL-terminated arguments.
 */
#include "support/elf_fixtures.hpp"

namespace zuv::testing {

ElfWriter kernel_object_writer() {
  ElfWriter w;
  // Sections take indices in add order: text is 1 and data is 2.
  const auto text = w.add_section(text_section({0, 0, 0, 0, 0, 0, 0, 0}));
  const auto data =
      w.add_section({.name = ".data", .flags = kDataFlags, .addralign = 4, .data = {1, 2, 3, 4}});
  // Type 4 is STT_FILE and 0xFFF1 is SHN_ABS. This symbol and $x are local, so the table's first
  // global is index 3, which is "add".
  w.add_symbol({.name = "add.cpp", .binding = 0, .type = 4, .shndx = 0xFFF1});
  w.add_symbol({.name = "$x", .binding = 0, .shndx = static_cast<std::uint16_t>(text)});
  const auto add = w.add_symbol(
      {.name = "add", .size = 8, .type = 2, .shndx = static_cast<std::uint16_t>(text)});
  const auto table = w.add_symbol(
      {.name = "table", .size = 4, .type = 1, .shndx = static_cast<std::uint16_t>(data)});
  // It has no section index, so helper stays undefined (SHN_UNDEF).
  const auto helper = w.add_symbol({.name = "helper"});
  w.add_relocations(text, {{.offset = 0, .type = 9, .symbol = table},
                           {.offset = 4, .type = 4, .symbol = helper}});
  // Passing false gives a .rel.data section, whose entries carry no addends.
  w.add_relocations(data, {{.offset = 0, .type = 1, .symbol = add}}, false);
  return w;
}

std::vector<std::uint8_t> kernel_object() { return kernel_object_writer().build(); }

}  // namespace zuv::testing

#include <stdlib.h>

#include <algorithm>

#include "support/scratch_dir.hpp"

namespace zuv::testing {

std::filesystem::path fake_sdk_dir() {
  // The path is derived from this source file's own location: from tests/support it climbs to
  // tests, then goes into elf/fake-sdk.
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "elf" / "fake-sdk";
}

std::vector<std::vector<std::string>> fake_sdk_runs(const std::filesystem::path& log_dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    files.push_back(entry.path());
  }
  // directory_iterator order is unspecified, so sorting by path makes the run order follow the
  // file names.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> runs;
  for (const auto& file : files) {
    const auto bytes = read_bytes(file);
    std::vector<std::string> args;
    std::string current;
    for (const auto byte : bytes) {
      // Each NUL ends one argument; bytes after the last NUL do not form an argument.
      if (byte == 0) {
        args.push_back(current);
        current.clear();
      } else {
        current.push_back(static_cast<char>(byte));
      }
    }
    runs.push_back(std::move(args));
  }
  return runs;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is read before the change so the destructor can restore it; a variable that was
  // unset leaves saved_ empty.
  if (const char* old = getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  // An empty saved_ means the variable was unset at construction, so it is unset again.
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace zuv::testing
