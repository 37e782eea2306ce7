// The profile reader on any bytes: a report or a PackageError.
#include "harness.hpp"
#include "zuv/package/package_error.hpp"
#include "zuv/package/profile_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuv::fuzz::install_logger();
  auto in = zuv::fuzz::stream_of(data, size);
  try {
    (void)zuv::package::ProfileReport::read(in);
  } catch (const zuv::package::PackageError&) {
  }
  return 0;
}
