#pragma once
// Puts a validated application onto an opened, initialised and configured
// card: the secondary bootloader goes onto every tile through the hardware
// autoloader, then every tile image streams to it in batches of 64 tiles
// through one pinned transport buffer, each batch handed over with a mark
// handshake on gs1; two sentinel handshakes and the release mark end it.
#include <cstdint>
#include <span>
#include <vector>

#include "zuv/driver/device.hpp"
#include "zuv/package/application.hpp"

namespace zuv::driver {

namespace loader {
inline constexpr std::uint32_t kBatchTiles = 64;
inline constexpr std::uint32_t kMaxTiles = 2048;
// The transport buffer, attached as host buffer kTransportIndex: the batch
// table (offset and frame count per slot) at 0, the frames from kFramesOffset.
inline constexpr std::uint64_t kTransportBytes = 0x2842000;
inline constexpr std::uint32_t kTransportIndex = 0;
inline constexpr std::uint64_t kFramesOffset = 0x1000;
// Every tile image starts here, right after the bootloader's own words, and
// covers at least kMinImageBytes.
inline constexpr std::uint32_t kImageAddress = 0x4C010;
inline constexpr std::size_t kMinImageBytes = 0x4134;
}  // namespace loader

class Loader {
 public:
  // Takes the bootloader from its ELF file; reads no register. Throws
  // DriverError.
  Loader(Device& device, std::span<const std::uint8_t> bootloader_elf);
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // Loads `app` and releases it with `final_mark`, or with the number of
  // batches when that is 0. On return (success or DriverError) host buffer 0
  // is detached again and the exchange-buffer registers are restored.
  void load(const package::Application& app, std::uint32_t final_mark);

  // The bootloader, zero-extended to whole KiB.
  const std::vector<std::uint8_t>& bootloader() const { return bootloader_; }

 private:
  void install_bootloader(std::uint32_t tile_count);
  void stream_tiles(const package::Application& app, std::span<std::byte> transport);
  void release(std::span<std::byte> transport, std::uint32_t release_mark);

  Device& device_;
  std::vector<std::uint8_t> bootloader_;
};

}  // namespace zuv::driver
