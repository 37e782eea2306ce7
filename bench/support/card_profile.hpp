#pragma once
// A profile of the whole r480 card: 1,472 tiles with 2,000 samples each, 64
// distinct steps with one metadata entry each; half of them run a kernel.
#include <cstdint>

#include "zuv/package/profile_report.hpp"

namespace zuv::bench {

inline constexpr std::uint32_t kProfileTiles = 1472;
inline constexpr std::uint32_t kProfileSamplesPerTile = 2000;

package::ProfileReport card_profile();

}  // namespace zuv::bench
