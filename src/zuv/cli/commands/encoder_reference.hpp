#pragma once
// The fixed input of encoder-reference.
#include <cstdint>
#include <vector>

namespace zuv::cli {

// count values; value i is (((13 i) mod 257) - 128) / 128, multiples of 1/128
// from -1.0 up to 1.0.
std::vector<float> encoder_reference_input(std::uint64_t count);

}  // namespace zuv::cli
