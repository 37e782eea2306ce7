// Loading a full card (1,472 tiles) for small, medium and the largest images.
//
// load_full_card runs against the simulated card in digest mode, whose own
// checks of every batch are part of the time. The loader's own share is
// measured against a card that takes every handshake at once and reads
// nothing (load_null_card), beside its floor in the same run: copying the
// framed bytes of every batch into one reused transport buffer
// (framed_bytes_memcpy_floor); x_floor is the loader's time over the floor's.
// Every load also maps a fresh, pre-faulted (so zero-filled) transport buffer
// and fills it with 0xFF at the end, 42 MB of fresh memory and as many bytes
// written that small images do not outweigh: with_transport_floor adds that
// work to the copies, and x_transport_floor compares the loader with it.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <map>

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

// A card that answers every register read with 0 (every mark taken, the
// autoloader idle) and ignores writes and requests; its memory is the
// process's own.
class NullCard final : public driver::Platform {
 public:
  int open(const char*, int) override { return 3; }
  int close(int) override { return 0; }
  int ioctl(int, std::uint64_t, std::uintptr_t) override { return 0; }
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override {
    if (fd >= 0) return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return ::mmap(address, length, protection, flags, fd, offset);
  }
  int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  long page_size() override { return 4096; }
  std::uint32_t read32(std::byte*, std::uint32_t) override { return 0; }
  void write32(std::byte*, std::uint32_t, std::uint32_t) override {}
  void full_fence() override { std::atomic_thread_fence(std::memory_order_seq_cst); }
  int block_all_signals() override { return 0; }
  driver::Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(driver::Duration) override {}
};

// Seconds per load of each floor, by image size.
std::map<std::int64_t, double> g_memcpy_floor;
std::map<std::int64_t, double> g_transport_floor;

double seconds_per_iteration(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
         double(state.iterations());
}

// Copies the framed bytes of every batch into one transport buffer; with
// `whole_transport`, the buffer is also mapped pre-faulted and filled with
// 0xFF for every load, as the loader's is.
void memcpy_floor(benchmark::State& state, bool whole_transport) {
  const auto image_bytes = static_cast<std::size_t>(state.range(0));
  const std::size_t framed =
      driver::frame_count(std::max(image_bytes, driver::loader::kMinImageBytes)) * driver::kFrameSize;
  const std::vector<std::byte> source(framed * driver::loader::kBatchTiles, std::byte{1});
  const std::size_t size = driver::loader::kTransportBytes;
  auto map = [&] {
    return static_cast<std::byte*>(
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0));
  };
  std::byte* reused = whole_transport ? nullptr : map();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::byte* transport = whole_transport ? map() : reused;
    for (std::uint32_t batch = 0; batch < kTiles / driver::loader::kBatchTiles; ++batch) {
      std::memcpy(transport + driver::loader::kFramesOffset, source.data(), source.size());
      benchmark::ClobberMemory();
    }
    if (whole_transport) {
      std::memset(transport, 0xFF, size);
      benchmark::ClobberMemory();
      ::munmap(transport, size);
    }
  }
  (whole_transport ? g_transport_floor : g_memcpy_floor)[state.range(0)] = seconds_per_iteration(state, start);
  if (reused != nullptr) ::munmap(reused, size);
}

void framed_bytes_memcpy_floor(benchmark::State& state) { memcpy_floor(state, false); }
void with_transport_floor(benchmark::State& state) { memcpy_floor(state, true); }

void load_null_card(benchmark::State& state) {
  const auto image_bytes = static_cast<std::size_t>(state.range(0));
  const package::Application app = testing::loader_application(
      {.tiles = kTiles, .image_bytes = image_bytes, .zero_bytes = 0, .distinct_images = false});
  const std::vector<std::uint8_t> bootloader = testing::bootloader_elf();
  NullCard card;
  driver::Device device = driver::Device::open(card, "/dev/null-card");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) driver::Loader(device, bootloader).load(app, 0);
  const double seconds = seconds_per_iteration(state, start);
  if (const auto floor = g_memcpy_floor.find(state.range(0)); floor != g_memcpy_floor.end()) {
    state.counters["x_floor"] = seconds / floor->second;
  }
  if (const auto floor = g_transport_floor.find(state.range(0)); floor != g_transport_floor.end()) {
    state.counters["x_transport_floor"] = seconds / floor->second;
  }
}

// Small, medium and the largest images, in milliseconds.
void image_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("image_bytes")
      ->Arg(1024)
      ->Arg(64 * 1024)
      ->Arg(static_cast<std::int64_t>(kLargestImage))
      ->Unit(benchmark::kMillisecond);
}

// The floors first: the loads compare themselves with them.
BENCHMARK(framed_bytes_memcpy_floor)->Apply(image_sizes);
BENCHMARK(with_transport_floor)->Apply(image_sizes);
BENCHMARK(load_null_card)->Apply(image_sizes);
BENCHMARK(load_full_card)->Apply(image_sizes);

}  // namespace
