// The application loader against the simulated card: the bootloader install,
// the framed batches and their handshakes, the release, and the releases of
// the transport buffer, its attachment and the exchange-buffer guard on
// every exit.
#include "zuv/driver/loader.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>

#include "simcard/tile_memory.hpp"
#include "support/device_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/sim_card_test.hpp"
#include "zuv/driver/exchange_buffers.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::loader_application;
using testing::LoaderApplicationSpec;
using testing::LogCapture;
namespace reg = driver::reg;
namespace xb = driver::xb;

// All bits set, so that a restore of ccsr shows up as a distinct write and read in the trace.
constexpr std::uint32_t kCcsr = 0xFFFFFFFF;
// 42213376 is kTransportBytes (0x2842000), the size of the transport buffer that is unmapped last.
constexpr const char* kUnmapTransport = "unmap host 42213376";

class LoaderTest : public OpenDeviceTest {
 protected:
  void SetUp() override {
    OpenDeviceTest::SetUp();
    card.set_register(reg::kCcsr, kCcsr);
  }

  // The autoloader is told the expected bootloader before the Loader exists, so any install that
  // differs from these bytes is reported as a violation.
  void load(const package::Application& app, std::uint32_t final_mark = 0,
            std::size_t bootloader_bytes = 4096) {
    card.autoloader().expect_bootloader(testing::bootloader_image(bootloader_bytes));
    driver::Loader loader(device(), testing::bootloader_elf(bootloader_bytes));
    loader.load(app, final_mark);
  }

  // Keeps the trace order. A write is matched by its offset prefix, so the order of the offsets
  // given does not reorder the result.
  std::vector<std::string> writes_to(std::initializer_list<std::uint32_t> offsets) const {
    std::vector<std::string> writes;
    for (const auto& text : card.trace({TraceKind::Write})) {
      for (const std::uint32_t offset : offsets) {
        if (text.starts_with(fmt::format("write 0x{:x} =", offset))) writes.push_back(text);
      }
    }
    return writes;
  }

  // The trace from the last read of gs1 on: the restores and releases.
  std::vector<std::string> trace_after_last_mark_wait() const {
    // Read entries are included so that the gs1 read can be found, and Request and Unmap entries
    // so that the detach and unmap can be checked.
    const auto events =
        card.trace({TraceKind::Read, TraceKind::Write, TraceKind::Request, TraceKind::Unmap});
    auto last = std::find_if(events.rbegin(), events.rend(), [](const std::string& text) {
      return text.starts_with("read 0x302c");
    });
    // base() of the reverse iterator points just past the matched read, so the read itself is left
    // out. With no gs1 read at all, the whole trace is returned.
    return {last.base(), events.end()};
  }

  static std::vector<std::string> restore_all_trace() {
    std::vector<std::string> trace;
    for (std::uint32_t n = 0; n < 16; ++n) {
      // n >> 3 gives request id 0 to instances 0–7 and id 1 to instances 8–15.
      trace.push_back(fmt::format("write 0x{:x} = 0x{:x}", xb::address(n), xb::control(n >> 3)));
    }
    // The restore ends by rewriting ccsr with the value set in SetUp and then reading it back.
    trace.push_back(fmt::format("write 0x2000 = 0x{:x}", kCcsr));
    trace.push_back(fmt::format("read 0x2000 = 0x{:x}", kCcsr));
    return trace;
  }

  void expect_registers_restored() const {
    for (std::uint32_t n = 0; n < 16; ++n) {
      EXPECT_EQ(card.register_value(xb::address(n)), xb::control(n >> 3)) << n;
    }
    EXPECT_EQ(card.register_value(reg::kCcsr), kCcsr);
  }
};

TEST_F(LoaderTest, InstallsTheBootloaderThroughTheAutoloader) {
  load(loader_application({.tiles = 64}), 0, 1000);

  // 1000 bytes are 250 words of the file, then zero words up to 1 KiB.
  std::vector<std::string> expected{"write 0x2068 = 0x0"};
  for (std::uint32_t word = 0; word < 256; ++word) {
    expected.push_back(fmt::format("write 0x2070 = 0x{:x}", word < 250 ? 0xB0070000 + word : 0));
  }
  // Zone descriptor 0x02000000 | 1 << 10 for 1 KiB. Each command ORs in load pointer 255 & 0x3F =
  // 0x3F: 0x100100 | 0x3F, and for 64 tiles 63 << 9 | 0x100 | 0x3F = 0x7F3F.
  expected.insert(expected.end(), {"write 0x206c = 0x2000400", "write 0x2068 = 0x10013f",
                                   "write 0x206c = 0x209c001", "write 0x2068 = 0x7f3f"});
  EXPECT_THAT(
      writes_to({reg::kAutoloaderControl, reg::kAutoloaderDescriptor, reg::kAutoloaderData}),
      ElementsAreArray(expected));

  EXPECT_EQ(card.autoloader().installed_bootloader().size(), 1024u);
  EXPECT_EQ(card.autoloader().installed_tiles(), 64u);
  const auto& installed = card.autoloader().installed_bootloader();
  // Word 0 is 0xB0070000; written little-endian, its byte 0 is 0x00 and its byte 3 is 0xB0.
  EXPECT_EQ(installed[0], 0x00);
  EXPECT_EQ(installed[3], 0xB0);
  EXPECT_TRUE(std::all_of(installed.begin() + 1000, installed.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(LoaderTest, StreamsEveryTileInFramedBatchesAndReleasesWithTheBatchCount) {
  // 10,000-byte images travel padded to 16,692 bytes: 17 frames each.
  const auto app = loader_application({.tiles = 128, .image_bytes = 10000});
  LogCapture log;
  load(app);

  const auto& tiles = card.tile_loader();
  EXPECT_THAT(tile_memory_mismatches(tiles, app), IsEmpty());
  ASSERT_EQ(tiles.batch_tables().size(), 2u);
  // 16,692 bytes is kMinImageBytes; ceil(16692 / 992 payload bytes) = 17 frames. So slot 1 starts
  // 17 × 1024 bytes after slot 0.
  EXPECT_EQ(tiles.batch_tables()[0][0], (BatchEntry{0x1000, 17}));
  EXPECT_EQ(tiles.batch_tables()[0][1], (BatchEntry{0x1000 + 17 * 1024, 17}));
  std::vector<std::uint32_t> package_order;
  for (const auto& tile : app.tiles) package_order.push_back(tile.physical_tile);
  EXPECT_EQ(tiles.arrival_order(), package_order);
  // 128 tiles / 64 per batch = 2 batches; with a final mark of 0, the release mark is that count.
  EXPECT_EQ(tiles.release_mark(), 2u);
  EXPECT_EQ(tiles.stage(), TileLoaderModel::Stage::Running);

  EXPECT_THAT(log.text(), HasSubstr("INFO loading application tile_count=128 final_mark=0"));
  EXPECT_THAT(
      log.text(),
      HasSubstr("submitting application tile batch batch=1 first_tile=64 transport_bytes=1118208"));
  EXPECT_THAT(log.text(),
              HasSubstr("application loaded and initial synchronization completed tile_count=128"));

  // The guard's restore runs twice, then host buffer 0 goes, then its memory.
  std::vector<std::string> releases = restore_all_trace();
  const auto again = restore_all_trace();
  releases.insert(releases.end(), again.begin(), again.end());
  releases.insert(releases.end(), {"request detach-buffer 0", kUnmapTransport});
  EXPECT_THAT(trace_after_last_mark_wait(), ElementsAreArray(releases));
  expect_registers_restored();
  EXPECT_THAT(
      card.trace({TraceKind::Request}),
      ElementsAre("request attach-buffer index=0 size=42213376", "request detach-buffer 0"));
}

TEST_F(LoaderTest, ABatchShorterThanTheOneBeforeLeavesTheRestOfTheTransportZero) {
  // The second batch's images are much shorter, so its frames end well before
  // the first batch's did; one of its tiles has its segments out of address
  // order with a gap between them. The first batch's images are large enough
  // for their frames to be written around the cache.
  auto app = loader_application({.tiles = 128, .image_bytes = 300000, .zero_bytes = 0});
  for (std::size_t i = 64; i < 128; ++i) {
    // 5000-byte images are still padded to kMinImageBytes, so batch 1's first slot also takes 17
    // frames.
    app.tiles[i].segments[0].memory_size = app.tiles[i].segments[0].file_size = 5000;
  }
  const std::uint64_t blob = app.tiles[70].segments[0].blob;
  app.tiles[70].segments = {
      {.address = 0x4D000,
       .memory_size = 0x800,
       .blob = blob,
       .blob_offset = 0x100,
       .file_size = 0x700},
      {.address = 0x4C010, .memory_size = 0x100, .blob = blob, .file_size = 0x100}};
  load(app);
  EXPECT_THAT(tile_memory_mismatches(card.tile_loader(), app), IsEmpty());
  ASSERT_EQ(card.tile_loader().batch_tables().size(), 2u);
  EXPECT_EQ(card.tile_loader().batch_tables()[1][0], (BatchEntry{0x1000, 17}));
}

TEST_F(LoaderTest, ANonZeroFinalMarkIsTheReleaseMark) {
  // A non-zero final mark replaces the batch count as the release mark.
  load(loader_application(), 5);
  EXPECT_EQ(card.tile_loader().release_mark(), 5u);
}

TEST_F(LoaderTest, LoadsAFullCardReleasedWithTwentyThreeBatches) {
  card.tile_loader().set_digest_mode(true);
  const auto app = loader_application({.tiles = 1472});
  load(app);
  EXPECT_THAT(tile_memory_mismatches(card.tile_loader(), app), IsEmpty());
  // 1472 / 64 = 23 batches.
  EXPECT_EQ(card.tile_loader().release_mark(), 23u);
  // 1471 << 9 | 0x100 | 0x3F = 0xB7F3F.
  EXPECT_THAT(writes_to({reg::kAutoloaderControl}).back(), "write 0x2068 = 0xb7f3f");
}

TEST_F(LoaderTest, TakesUpToThirtyTwoBatches) {
  card.tile_loader().set_digest_mode(true);
  load(loader_application(
      {.tiles = 2048, .image_bytes = 512, .zero_bytes = 0, .distinct_images = false}));
  // 2048 tiles is kMaxTiles: 2048 / 64 = 32 batches.
  EXPECT_EQ(card.tile_loader().release_mark(), 32u);
}

TEST_F(LoaderTest, RefusesIncompleteBatchesBeforeWritingAnyRegister) {
  // 100 is not a multiple of 64. 2112 is 33 whole batches, one more than the 2048-tile limit
  // allows.
  for (const std::uint32_t tiles : {100u, 2112u}) {
    const auto error =
        driver_error_of([&] { load(loader_application({.tiles = tiles, .image_bytes = 512})); });
    EXPECT_EQ(error.message(), "invalid device data: tile count is not complete loader batches");
  }
  EXPECT_THAT(card.trace({TraceKind::Write}), IsEmpty());
}

TEST_F(LoaderTest, AnInvalidApplicationIsAPackageError) {
  auto app = loader_application();
  app.tiles[1].physical_tile = app.tiles[0].physical_tile;
  const auto error = driver_error_of([&] { load(app); });
  EXPECT_EQ(error.kind(), driver::DriverError::Kind::Package);
  EXPECT_EQ(error.message(), "package error: invalid package: duplicate physical tile 63");
  EXPECT_THAT(card.trace({TraceKind::Write}), IsEmpty());
}

// Failures once the transport buffer is attached: each ends with its own
// message, the exchange-buffer registers restored and host buffer 0 gone.
struct LateFailure {
  // Used as the generated test name.
  std::string name;
  // Changes the card, the application or the final mark before the load runs.
  std::function<void(SimCard&, package::Application&, std::uint32_t& final_mark)> arrange;
  std::string message;
};

class LoaderLateFailure : public LoaderTest, public ::testing::WithParamInterface<LateFailure> {};

// 192 tiles make three batches, marks 0 to 2. The cases then stall marks 3 and 4 for the sentinel
// and the release.
TEST_P(LoaderLateFailure, EndsWithItsMessageAndReleasesEverything) {
  auto app = loader_application({.tiles = 192, .image_bytes = 1024});
  std::uint32_t final_mark = 0;
  GetParam().arrange(card, app, final_mark);
  const auto error = driver_error_of([&] { load(app, final_mark); });
  EXPECT_EQ(error.message(), GetParam().message);

  std::vector<std::string> releases = restore_all_trace();
  releases.insert(releases.end(), {"request detach-buffer 0", kUnmapTransport});
  const auto trace = trace_after_last_mark_wait();
  // Guarantees the tail slice below stays in range.
  ASSERT_GE(trace.size(), releases.size());
  // Only the tail is compared, because each failure stops at a different point before the
  // releases.
  EXPECT_THAT(std::vector(trace.end() - releases.size(), trace.end()), ElementsAreArray(releases));
  expect_registers_restored();
}

// gs1 still reads 1.
const std::string kStillOne = "device timeout: HSP register 0x302c: expected 0, observed 1";

INSTANTIATE_TEST_SUITE_P(
    Loader, LoaderLateFailure,
    ::testing::Values(
        LateFailure{"FirstBatchNeverTaken",
                    [](SimCard& card, auto&, auto&) { card.tile_loader().stall_mark(0); },
                    "device timeout: bootloader batch 0: " + kStillOne},
        LateFailure{"ThirdBatchNeverTaken",
                    [](SimCard& card, auto&, auto&) { card.tile_loader().stall_mark(2); },
                    "device timeout: bootloader batch 2: " + kStillOne},
        LateFailure{
            "Gs1RisesBeforeTheSentinel",
            [](SimCard& card, auto&, auto&) { card.tile_loader().raise_gs1_after_last_batch(); },
            "device timeout: before execute sentinel: " + kStillOne},
        LateFailure{"SentinelNeverTaken",
                    [](SimCard& card, auto&, auto&) { card.tile_loader().stall_mark(3); },
                    "device timeout: execute sentinel: " + kStillOne},
        LateFailure{
            "ReleaseNeverTaken",
            [](SimCard& card, auto&, auto&) { card.tile_loader().stall_mark(4); },
            "device timeout: application initial sync: device timeout: HSP register 0x302c: expected 0, "
            "observed 3"},
        LateFailure{"FinalMarkOutOfRange",
                    [](SimCard&, auto&, std::uint32_t& mark) { mark = 0x10000; },
                    "invalid device data: HSP mark out of range"},
        LateFailure{
            "TileBelowTheImageAddress",
            [](SimCard&, package::Application& app, auto&) {
              app.tiles[70].physical_tile = 7000;
              // 0x4C000 lies before kImageAddress 0x4C010.
              app.tiles[70].segments[0].address = 0x4C000;
            },
            "invalid device data: tile 7000 does not begin at secondary-loader address 0x4c010"},
        LateFailure{
            "TileWithoutSegments",
            [](SimCard&, package::Application& app, auto&) { app.tiles[5].segments.clear(); },
            "invalid device data: tile 186 does not begin at secondary-loader address 0x4c010"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LoaderTest, ABatchThatDoesNotFitTheTransportFails) {
  // Whole tile memories: 646 frames each, 64 of them exceed the buffer.
  const auto app = loader_application(
      {.tiles = 64, .image_bytes = 0xE8000 - 0x4C010, .zero_bytes = 0, .distinct_images = false});
  EXPECT_EQ(driver_error_of([&] { load(app); }).message(),
            "invalid device data: tile batch exceeds transport");
  // The size is checked before any batch table is written, but the registers are still restored.
  EXPECT_THAT(card.tile_loader().batch_tables(), IsEmpty());
  expect_registers_restored();
}

TEST_F(LoaderTest, AStuckAutoloaderTimesOutBeforeAnyHostMemoryIsUsed) {
  // An hour of busy time outlasts the host's 2-second autoloader wait.
  card.set_autoloader_busy_time(std::chrono::hours(1));
  EXPECT_EQ(driver_error_of([&] { load(loader_application()); }).message(),
            "device timeout: hardware autoloader");
  // No map and no request, so the autoloader wait comes before the transport buffer is allocated.
  EXPECT_THAT(card.trace({TraceKind::Map, TraceKind::Request}), IsEmpty());
}

TEST_F(LoaderTest, TransportBufferFailuresAreTheHostBufferErrors) {
  card.fail_host_map(ENOMEM);
  EXPECT_EQ(driver_error_of([&] { load(loader_application()); }).message(),
            "allocate pinned host buffer: Cannot allocate memory");

  // This attempt gets past the map and fails at the attach instead.
  card.fail_host_map(0);
  card.fail_attach(1, EIO);
  card.clear_trace();
  EXPECT_EQ(driver_error_of([&] { load(loader_application()); }).message(),
            "attach host buffer: Input/output error");
  // Even when the attach fails, the mapped transport memory is still unmapped.
  EXPECT_EQ(card.trace({TraceKind::Unmap}).back(), kUnmapTransport);
}

}  // namespace
}  // namespace zuv::simcard
