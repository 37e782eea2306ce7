// The host-manifest parser on any text: a host-exchange description or a
// HostManifestError.
#include "zuv/cli/host_manifest.hpp"

#include <string_view>

#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)zuv::cli::parse_host_manifest(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const zuv::cli::HostManifestError&) {
  }
  return 0;
}
