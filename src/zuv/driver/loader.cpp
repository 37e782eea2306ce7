#include "zuv/driver/loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include "zuv/common/little_endian.hpp"
#include "zuv/common/log.hpp"
#include "zuv/driver/bootloader.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/exchange_buffers.hpp"
#include "zuv/driver/handshake.hpp"
#include "zuv/driver/host_buffer.hpp"
#include "zuv/driver/loader_frame.hpp"
#include "zuv/driver/registers.hpp"
#include "zuv/driver/sync_marks.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::driver {
namespace {

constexpr const char* kTarget = "zuv_driver";
constexpr Duration kAutoloaderTimeout = std::chrono::seconds(2);
constexpr Duration kMarkTimeout = std::chrono::seconds(10);

// Autoloader values: the bootloader goes to the staging zone first, then
// from the zone to every tile.
constexpr std::uint32_t kZone = 0x02000000;
constexpr std::uint32_t kZoneCommand = 0x00100100;
constexpr std::uint32_t kTileDescriptor = 0x0209C000;
constexpr std::uint32_t kTileCommand = 0x100;
// The data FIFO is drained by a status read after every 32 words.
constexpr std::uint32_t kWordsPerStatusRead = 32;

template <typename Action>
decltype(auto) as_package_error(Action&& action) {
  try {
    return action();
  } catch (const package::PackageError& error) {
    std::throw_with_nested(DriverError::wrap_package(error));
  }
}

// Waits for the card to take the mark on gs1; a failure becomes a time-out
// that names the step and keeps the whole inner text.
void wait_taken(Device& device, std::string_view step) {
  try {
    wait_mark(device, reg::kGs1, 0, kMarkTimeout);
  } catch (const DriverError& error) {
    throw DriverError::timeout(fmt::format("{}: {}", step, error.message()));
  }
}

// The tile's image from the bootloader's image address, at least the
// bootloader's minimum long, as pieces of blob bytes in ascending order.
package::TileImageLayout loadable_image(const package::Application& app,
                                        const package::TileImage& tile) {
  std::uint32_t lowest = tile.segments.empty() ? 0 : tile.segments.front().address;
  for (const auto& segment : tile.segments) lowest = std::min(lowest, segment.address);
  if (tile.segments.empty() || lowest != loader::kImageAddress) {
    throw DriverError::invalid(
        fmt::format("tile {} does not begin at secondary-loader address 0x{:x}", tile.physical_tile,
                    loader::kImageAddress));
  }
  package::TileImageLayout image = as_package_error([&] { return app.tile_image_layout(tile); });
  image.length = std::max<std::uint32_t>(image.length, loader::kMinImageBytes);
  std::sort(image.pieces.begin(), image.pieces.end(),
            [](const package::ImagePiece& a, const package::ImagePiece& b) {
              return a.offset < b.offset;
            });
  return image;
}

}  // namespace

Loader::Loader(Device& device, std::span<const std::uint8_t> bootloader_elf)
    : device_(device), bootloader_(bootloader::from_elf(bootloader_elf)) {}

void Loader::install_bootloader(std::uint32_t tile_count) {
  const auto length = static_cast<std::uint32_t>(bootloader_.size());
  const std::uint32_t kib = length >> 10;
  const std::uint32_t load_pointer = ((length >> 2) - 1) & 0x3F;
  log::debug(kTarget, "installing secondary bootloader", [&] {
    return log::Fields{{"tile_count", tile_count}, {"bootloader_bytes", length}};
  });

  device_.write_config(reg::kAutoloaderControl, 0);
  // The bootloader is whole words long, so every word's bytes are there.
  for (std::size_t word = 0; word < length / 4; ++word) {
    device_.write_config(reg::kAutoloaderData, load_le<std::uint32_t>(&bootloader_[4 * word]));
    if (word % kWordsPerStatusRead == kWordsPerStatusRead - 1) {
      device_.read_config(reg::kAutoloaderControl);
    }
  }
  device_.write_config(reg::kAutoloaderDescriptor, kZone | (kib << 10));
  device_.write_config(reg::kAutoloaderControl, kZoneCommand | load_pointer);
  wait_autoloader(device_, kAutoloaderTimeout);
  device_.write_config(reg::kAutoloaderDescriptor, kTileDescriptor | kib);
  device_.write_config(reg::kAutoloaderControl,
                       ((tile_count - 1) << 9) | kTileCommand | load_pointer);
  wait_autoloader(device_, kAutoloaderTimeout);
}

void Loader::load(const package::Application& app, std::uint32_t final_mark) {
  as_package_error([&] { app.validate(); });
  const std::size_t tile_count = app.tiles.size();
  log::info(kTarget, "loading application",
            {{"tile_count", tile_count}, {"final_mark", final_mark}});
  if (tile_count % loader::kBatchTiles != 0 || tile_count > loader::kMaxTiles) {
    throw DriverError::invalid("tile count is not complete loader batches");
  }
  const auto tiles = static_cast<std::uint32_t>(tile_count);

  install_bootloader(tiles);
  write_attach_prelude(device_);
  // Released in reverse order on every exit: the guard restores the
  // registers, then host buffer 0 is detached, then the buffer unmapped.
  HostBuffer transport = HostBuffer::create(device_.platform(), loader::kTransportBytes);
  const BufferAttachment attachment(device_, loader::kTransportIndex, transport.bytes().data(),
                                    transport.size());
  ExchangeBufferGuard guard(device_);
  guard.restore_primary();

  stream_tiles(app, transport.bytes_mut());
  release(transport.bytes_mut(), final_mark != 0 ? final_mark : tiles / loader::kBatchTiles);

  guard.restore_all();
  log::info(kTarget, "application loaded and initial synchronization completed",
            {{"tile_count", tiles}});
}

void Loader::stream_tiles(const package::Application& app, std::span<std::byte> transport) {
  const std::size_t batches = app.tiles.size() / loader::kBatchTiles;
  // Every batch rewrites the whole batch table and its frames; only what an
  // earlier batch wrote past them needs clearing for the card to find the
  // rest of the buffer zero, as it came.
  std::uint64_t written_end = loader::kFramesOffset;
  for (std::size_t batch = 0; batch < batches; ++batch) {
    const std::size_t first = batch * loader::kBatchTiles;
    std::uint64_t cursor = loader::kFramesOffset;
    for (std::uint32_t slot = 0; slot < loader::kBatchTiles; ++slot) {
      const package::TileImage& tile = app.tiles[first + slot];
      const package::TileImageLayout image = loadable_image(app, tile);
      const std::uint64_t frames = frame_count(image.length);
      const std::uint64_t framed = frames * kFrameSize;
      if (framed > transport.size() - cursor) {
        throw DriverError::invalid("tile batch exceeds transport");
      }
      // The batch table lies at the start of the transport, far below its frames.
      store_le(&transport[8 * slot], static_cast<std::uint32_t>(cursor));
      store_le(&transport[8 * slot + 4], static_cast<std::uint32_t>(frames));
      write_frames(tile.physical_tile, image.length, image.pieces,
                   transport.subspan(cursor, framed));
      cursor += framed;
    }
    if (written_end > cursor) std::memset(transport.data() + cursor, 0, written_end - cursor);
    written_end = cursor;
    device_.full_fence();
    log::debug(kTarget, "submitting application tile batch", [&] {
      return log::Fields{{"batch", batch}, {"first_tile", first}, {"transport_bytes", cursor}};
    });
    set_mark(device_, 1);
    wait_taken(device_, fmt::format("bootloader batch {}", batch));
  }
}

void Loader::release(std::span<std::byte> transport, std::uint32_t release_mark) {
  std::memset(transport.data(), 0xFF, transport.size());
  device_.full_fence();
  wait_taken(device_, "before execute sentinel");
  set_mark(device_, 1);
  wait_taken(device_, "execute sentinel");
  set_mark(device_, release_mark);
  wait_taken(device_, "application initial sync");
}

}  // namespace zuv::driver
