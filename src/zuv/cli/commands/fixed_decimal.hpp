#pragma once
// Floating-point values in result lines: fixed notation with nine decimals.
#include <string>

namespace zuv::cli {

// Rounded to nearest (ties to even) from the value's exact decimal expansion;
// negative values, negative zero included, start with "-"; infinities are
// "inf" and "-inf", and every NaN is "NaN".
std::string format_nine_decimals(float value);

}  // namespace zuv::cli
