// Loading a full card (1,472 tiles) into the simulated card in digest mode,
// for small, medium and the largest images: how fast tile images are framed
// into the transport buffer and how fast the buffer is zeroed between
// batches. The card's own checks of every batch are part of the time.
#include <benchmark/benchmark.h>

#include "simcard/sim_card.hpp"
#include "support/device_fixtures.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/loader.hpp"
#include "zuv/driver/loader_frame.hpp"

namespace {

using namespace zuv;

constexpr std::uint32_t kTiles = 1472;

// The largest image of which 64 still fit one transport buffer: 644 frames.
constexpr std::size_t kLargestImage =
    (driver::loader::kTransportBytes - driver::loader::kFramesOffset) / driver::loader::kBatchTiles /
    driver::kFrameSize * driver::kFramePayload;

void load_full_card(benchmark::State& state) {
  const auto image_bytes = static_cast<std::size_t>(state.range(0));
  // One shared blob keeps the application small; every tile is still
  // assembled and framed on its own.
  const package::Application app = testing::loader_application(
      {.tiles = kTiles, .image_bytes = image_bytes, .zero_bytes = 0, .distinct_images = false});
  const std::vector<std::uint8_t> bootloader = testing::bootloader_elf();
  const std::uint64_t frames = driver::frame_count(std::max(image_bytes, driver::loader::kMinImageBytes));
  const double framed_per_load = static_cast<double>(frames * driver::kFrameSize * kTiles);
  const double zeroed_per_load =
      static_cast<double>(driver::loader::kTransportBytes * (kTiles / driver::loader::kBatchTiles));

  for (auto _ : state) {
    simcard::SimCard card;
    card.tile_loader().set_digest_mode(true);
    driver::Device device = driver::Device::open(card, simcard::SimCard::kNodePath);
    driver::Loader(device, bootloader).load(app, 0);
    if (card.tile_loader().tiles().size() != kTiles) state.SkipWithError("the card did not take every tile");
  }
  const auto loads = static_cast<double>(state.iterations());
  state.counters["framed_bytes_per_second"] = benchmark::Counter(framed_per_load * loads, benchmark::Counter::kIsRate);
  state.counters["zeroed_bytes_per_second"] = benchmark::Counter(zeroed_per_load * loads, benchmark::Counter::kIsRate);
}

BENCHMARK(load_full_card)
    ->ArgName("image_bytes")
    ->Arg(1024)
    ->Arg(64 * 1024)
    ->Arg(static_cast<std::int64_t>(kLargestImage))
    ->Unit(benchmark::kMillisecond);

}  // namespace
