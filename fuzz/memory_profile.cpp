// The memory-profile reader on any bytes: a profile or a PackageError.
#include "zuv/package/memory_profile.hpp"

#include "harness.hpp"
#include "zuv/package/package_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuv::fuzz::install_logger();
  auto in = zuv::fuzz::stream_of(data, size);
  try {
    (void)zuv::package::memory_profile::MemoryProfile::read(in);
  } catch (const zuv::package::PackageError&) {
  }
  return 0;
}
