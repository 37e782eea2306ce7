#pragma once
// The text form of an exchange row.
#include <cstdint>
#include <span>
#include <string>

namespace zuv::cli {

// Each word as a blank, "0x" and eight lower-case hexadecimal digits
// (" 0x41800003 0x00000000"); no words give the empty text.
std::string format_plan_row(std::span<const std::uint32_t> words);

}  // namespace zuv::cli
