#pragma once
// Seed inputs of the fuzz targets, written by the project's own writers (the
// package writer and the test tree's ELF, legacy-image, profile and device
// fixture writers). They are small on purpose: libFuzzer takes the largest
// seed as the longest input it tries.
#include <cstdint>
#include <string>
#include <vector>

#include "zuv/package/model.hpp"

namespace zuv::fuzz {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
  std::string name;
  Bytes bytes;
};

struct SeedSet {
  std::string target;  // the fuzz target's name, without the "fuzz_" prefix
  std::vector<Seed> seeds;
  // Tokens worth trying in any place of an input (libFuzzer's -dict).
  std::vector<std::string> dictionary{};
};

// The seeds of every fuzz target.
std::vector<SeedSet> all_seed_sets();

// Single inputs, also the files of the command-line target.

// The package of the device runs: 64 small tiles (one loader batch) sharing
// one image; the entry point "main" with kDeviceExternalSyncs external syncs
// and one entry point per host call of host_exchange(); the output bindings
// "result" (one word on each of tiles 5, 9 and 63) and "completion" (one word
// at kCompletionAddress on tile 0).
inline constexpr std::uint32_t kDeviceExternalSyncs = 10;
inline constexpr std::uint32_t kCompletionAddress = 0x60000;
package::HostExchange host_exchange();
Bytes device_package();
// The sample application of the package tests: bindings, host calls and
// device configuration writes.
Bytes sample_package();
Bytes legacy_image();
std::string host_manifest();
Bytes profile();
Bytes memory_profile();
// A relocatable object with an entry symbol "start", for the linker.
Bytes linkable_object();

}  // namespace zuv::fuzz
