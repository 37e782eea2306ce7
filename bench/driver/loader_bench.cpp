// Loading a full card (1,472 tiles), case by case, each beside its floors in
// the same run:
//   - framed_bytes_memcpy_floor copies the framed bytes of every batch into
//     one reused transport buffer, from a source shaped like the
//     application's images (one shared image, or one per tile);
//   - with_transport_floor does the same into a fresh, pre-faulted transport
//     and fills it with 0xFF, as every load must: 42 MB of fresh memory and
//     as many bytes written, whatever the images' size;
//   - load_null_card loads against a card that takes every handshake at
//     once and reads nothing, so the time is the loader's own; x_floor and
//     x_transport_floor are its time over the two floors';
//   - load_full_card loads against the simulated card in digest mode, whose
//     checks of every batch at its handshake are the card's share (card_ms).
// Both loads split their time by phase (load_phases.hpp), in milliseconds
// per load: map_ms, batch0_ms (batch 0, which also takes the fresh
// transport's pages in), batch_ms (the mean of the other batches: framing and
// copying alone), fill_ms, unmap_ms and other_ms (validation, the
// bootloader's words, set-up and release). x_batch is batch_ms over the
// memcpy floor's time for one batch: the loader's cost per framed byte.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "load_phases.hpp"
#include "simcard/sim_card.hpp"
#include "support/device_fixtures.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/loader.hpp"
#include "zuv/driver/loader_frame.hpp"

namespace {

using namespace zuv;
using driver::kFrameSize;
using driver::loader::kBatchTiles;
using driver::loader::kFramesOffset;
using driver::loader::kTransportBytes;

constexpr std::uint32_t kTiles = 1472;
constexpr std::uint32_t kBatches = kTiles / kBatchTiles;

// The largest image of which 64 still fit one transport buffer: 644 frames.
constexpr std::size_t kLargestImage =
    (kTransportBytes - kFramesOffset) / kBatchTiles / kFrameSize * driver::kFramePayload;

struct LoadCase {
  std::size_t image_bytes;
  // One image per tile, or one image shared by all (the application stays
  // small in memory; every tile is still framed on its own).
  bool distinct;

  std::size_t framed_bytes_per_tile() const {
    return driver::frame_count(std::max(image_bytes, driver::loader::kMinImageBytes)) * kFrameSize;
  }
  std::string name() const {
    return "/image_bytes:" + std::to_string(image_bytes) + "/distinct:" + (distinct ? "1" : "0");
  }
};

const LoadCase kCases[] = {
    // Padded to the loader's minimum image: 17 frames, 25 MB framed per load.
    {1024, false},
    {64 * 1024, false},
    {kLargestImage, false},
    // A full-size application: 1,472 distinct images of 624 KiB, 940 MB.
    {kLargestImage, true},
};

// The inputs of the case being run; only one case's are held at a time.
class CaseInputs {
 public:
  const package::Application& application(const LoadCase& c) {
    select(c);
    if (!application_) {
      application_ = std::make_unique<package::Application>(
          testing::loader_application({.tiles = kTiles,
                                       .image_bytes = c.image_bytes,
                                       .zero_bytes = 0,
                                       .distinct_images = c.distinct}));
    }
    return *application_;
  }

  // The framed bytes of one tile, or of every tile when the images are distinct.
  const std::vector<std::byte>& floor_source(const LoadCase& c) {
    select(c);
    if (floor_source_.empty()) {
      floor_source_.assign(c.framed_bytes_per_tile() * (c.distinct ? kTiles : 1), std::byte{1});
    }
    return floor_source_;
  }

 private:
  void select(const LoadCase& c) {
    if (current_ == c.name()) return;
    current_ = c.name();
    application_.reset();
    floor_source_ = {};
  }

  std::string current_;
  std::unique_ptr<package::Application> application_;
  std::vector<std::byte> floor_source_;
};

CaseInputs g_inputs;
const std::vector<std::uint8_t> g_bootloader = testing::bootloader_elf();

// Seconds per load of each floor, by case.
std::map<std::string, double> g_memcpy_floor;
std::map<std::string, double> g_transport_floor;

double seconds_per_iteration(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
         double(state.iterations());
}

std::byte* map_transport() {
  return static_cast<std::byte*>(::mmap(nullptr, kTransportBytes, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0));
}

// Copies the framed bytes of every batch, tile by tile, into one transport;
// with `fresh_transport`, the transport is also mapped pre-faulted and
// filled with 0xFF for every load, as the loader's is.
void memcpy_floor(benchmark::State& state, const LoadCase& c, bool fresh_transport) {
  const std::vector<std::byte>& source = g_inputs.floor_source(c);
  const std::size_t framed = c.framed_bytes_per_tile();
  std::byte* reused = fresh_transport ? nullptr : map_transport();
  if (reused != nullptr) std::memset(reused, 0xFF, kTransportBytes);  // takes its pages in
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::byte* transport = fresh_transport ? map_transport() : reused;
    for (std::uint32_t batch = 0; batch < kBatches; ++batch) {
      std::byte* to = transport + kFramesOffset;
      for (std::uint32_t slot = 0; slot < kBatchTiles; ++slot, to += framed) {
        const std::size_t tile = c.distinct ? batch * kBatchTiles + slot : 0;
        std::memcpy(to, source.data() + tile * framed, framed);
      }
      benchmark::ClobberMemory();
    }
    if (fresh_transport) {
      std::memset(transport, 0xFF, kTransportBytes);
      benchmark::ClobberMemory();
      ::munmap(transport, kTransportBytes);
    }
  }
  (fresh_transport ? g_transport_floor : g_memcpy_floor)[c.name()] =
      seconds_per_iteration(state, start);
  if (reused != nullptr) ::munmap(reused, kTransportBytes);
}

// A card that answers every register read with 0 (every mark taken, the
// autoloader idle) and ignores writes and requests; its memory is the
// process's own.
class NullCard final : public driver::Platform {
 public:
  int open(const char*, int) override { return 3; }
  int close(int) override { return 0; }
  int ioctl(int, std::uint64_t, std::uintptr_t) override { return 0; }
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
             off_t offset) override {
    if (fd >= 0) {
      return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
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

void report_phases(benchmark::State& state, const LoadCase& c, const bench::LoadPhaseTotals& t) {
  const double loads = double(t.loads);
  auto ms = [&](double seconds) { return 1e3 * seconds / loads; };
  state.counters["map_ms"] = ms(t.map);
  state.counters["batch0_ms"] = ms(t.first_batch);
  const double batch = t.later_batch_count == 0 ? 0 : t.later_batches / double(t.later_batch_count);
  state.counters["batch_ms"] = 1e3 * batch;
  state.counters["fill_ms"] = ms(t.fill);
  state.counters["unmap_ms"] = ms(t.unmap);
  state.counters["other_ms"] = ms(t.other());
  state.counters["card_ms"] = ms(t.card);
  const std::string name = c.name();
  if (const auto floor = g_memcpy_floor.find(name); floor != g_memcpy_floor.end()) {
    state.counters["x_floor"] = t.own() / loads / floor->second;
    state.counters["x_batch"] = batch / (floor->second / kBatches);
  }
  if (const auto floor = g_transport_floor.find(name); floor != g_transport_floor.end()) {
    state.counters["x_transport_floor"] = t.own() / loads / floor->second;
  }
  state.counters["framed_bytes_per_second"] = benchmark::Counter(
      double(c.framed_bytes_per_tile()) * kTiles * loads, benchmark::Counter::kIsRate);
}

void load_null_card(benchmark::State& state, const LoadCase& c) {
  const package::Application& app = g_inputs.application(c);
  NullCard card;
  bench::LoadPhases phases(card);
  driver::Device device = driver::Device::open(phases, "/dev/null-card");
  for (auto _ : state) {
    phases.time_load([&] { driver::Loader(device, g_bootloader).load(app, 0); });
  }
  report_phases(state, c, phases.totals());
}

void load_full_card(benchmark::State& state, const LoadCase& c) {
  const package::Application& app = g_inputs.application(c);
  bench::LoadPhaseTotals totals;
  for (auto _ : state) {
    simcard::SimCard card;
    card.tile_loader().set_digest_mode(true);
    bench::LoadPhases phases(card);
    driver::Device device = driver::Device::open(phases, simcard::SimCard::kNodePath);
    phases.time_load([&] { driver::Loader(device, g_bootloader).load(app, 0); });
    if (card.tile_loader().tiles().size() != kTiles) {
      state.SkipWithError("the card did not take every tile");
    }
    totals += phases.totals();
  }
  report_phases(state, c, totals);
}

// Each case's floors first, then its loads, which compare themselves with them.
const bool g_registered = [] {
  for (const LoadCase& c : kCases) {
    const std::string name = c.name();
    auto add = [&](const char* what, auto run) {
      benchmark::RegisterBenchmark((what + name).c_str(), [c, run](benchmark::State& state) {
        run(state, c);
      })->Unit(benchmark::kMillisecond);
    };
    add("framed_bytes_memcpy_floor",
        [](benchmark::State& s, const LoadCase& c) { memcpy_floor(s, c, false); });
    add("with_transport_floor",
        [](benchmark::State& s, const LoadCase& c) { memcpy_floor(s, c, true); });
    add("load_null_card", load_null_card);
    add("load_full_card", load_full_card);
  }
  return true;
}();

}  // namespace
