/*
 * Checks a configuration image's header and exact length, then walks its fixed eight-byte records
 * of offset and value and writes each one to the card, except writes to the two HSP registers. It
 * then clears both HSP registers and logs how many captured handshake writes it dropped. The
 * layout is eight magic bytes, a little-endian u32 record count at offset 8, then that many
 * records of two u32s.
 */
#include "zuv/driver/config_image.hpp"

#include <cstring>
#include <optional>
#include <string_view>

#include "zuv/common/little_endian.hpp"
#include "zuv/common/log.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/registers.hpp"
#include "zuv/driver/sync_marks.hpp"

namespace zuv::driver {
namespace {

constexpr const char* kTarget = "zuv_driver";
constexpr std::string_view kMagic{"ZUVCFG1\0", 8};
// The eight magic bytes plus the four-byte count; the first record starts here.
constexpr std::uint64_t kHeaderSize = 12;
constexpr std::uint64_t kWriteSize = 8;

}  // namespace

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const std::optional<std::uint32_t> value = load_le<std::uint32_t>(bytes, offset);
  if (!value) throw DriverError::invalid("truncated data");
  return *value;
}

void replay_configuration(Device& device, std::span<const std::uint8_t> image) {
  if (image.size() < kHeaderSize || std::memcmp(image.data(), kMagic.data(), kMagic.size()) != 0) {
    throw DriverError::invalid("bad configuration image");
  }
  // For example, a count of 3 needs an image of exactly 12 + 8 × 3 = 36 bytes.
  const std::uint32_t count = read_u32(image, 8);
  log::info(kTarget, "replaying device configuration", {{"register_writes", count}});
  // 64-bit arithmetic: a count near 2^32 must not wrap onto the real length.
  if (image.size() != kHeaderSize + kWriteSize * std::uint64_t{count}) {
    throw DriverError::invalid("bad configuration image size");
  }

  std::uint64_t skipped = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Record i starts at 12 + 8i, with its offset first and its value four bytes later.
    const std::uint32_t offset = read_u32(image, kHeaderSize + kWriteSize * i);
    const std::uint32_t value = read_u32(image, kHeaderSize + kWriteSize * i + 4);
    // Captured handshake writes would desynchronise host and card.
    if (offset == reg::kGs1 || offset == reg::kGs2) {
      ++skipped;
      continue;
    }
    device.write_config(offset, value);
  }
  clear_host_sync_marks(device);
  log::debug(kTarget, "discarded captured HSP protocol writes", [&] {
    return log::Fields{{"skipped_host_sync_writes", skipped}};
  });
}

}  // namespace zuv::driver
