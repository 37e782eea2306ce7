// The kernel object inspector on any bytes: a summary or an ElfError.
#include "harness.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/inspect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)zuv::elf::inspect_object(zuv::fuzz::bytes_of(data, size));
  } catch (const zuv::elf::ElfError&) {
  }
  return 0;
}
