#pragma once
// The card's configuration space as the driver uses it.
#include <cstdint>

namespace zuv::driver::reg {

// Size of the configuration window and the highest register offset in it.
inline constexpr std::uint32_t kWindowSize = 0x80000;
inline constexpr std::uint32_t kLastOffset = 0x7FFFC;

inline constexpr std::uint32_t kCcsr = 0x2000;
// Bit kAutoloaderBusy is set while the hardware autoloader works.
inline constexpr std::uint32_t kAutoloaderControl = 0x2068;
inline constexpr std::uint32_t kAutoloaderDescriptor = 0x206C;
inline constexpr std::uint32_t kAutoloaderData = 0x2070;
inline constexpr std::uint32_t kAutoloaderBusy = 0x100;
// The two HSP synchronization control registers.
inline constexpr std::uint32_t kGs1 = 0x302C;
inline constexpr std::uint32_t kGs2 = 0x3030;
// Written with kAttachPreludeValue before every host-buffer attachment and
// before the start-up mark.
inline constexpr std::uint32_t kAttachPrelude = 0x3044;
inline constexpr std::uint32_t kAttachPreludeValue = 0x800;

}  // namespace zuv::driver::reg
