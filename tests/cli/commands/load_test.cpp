// load end to end on the simulated card: the bring-up, the whole load, the
// start-up of the chosen entry point, and the failures of every step.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "device_command_fixture.hpp"
#include "simcard/tile_memory.hpp"
#include "zuv/driver/exchange_buffers.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::cli {
namespace {

namespace reg = driver::reg;
namespace xb = driver::xb;
using simcard::SimCard;
using simcard::TraceKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Runs load through DeviceCommandTest, which owns the simulated card, writes the package,
// bootloader and configuration files, and runs the command against the card.
class LoadTest : public DeviceCommandTest {
 protected:
  // The register writes (and break-register reads) from the first write of
  // `offset` on.
  std::vector<std::string> writes_from(const std::string& first) const {
    // This collects write and read events. Once an event equals `first`, started latches true.
    // From then on, every event is kept except reads of 0x302c and 0x3030. If `first` never
    // occurs, the result is empty.
    const auto events = card.trace({TraceKind::Write, TraceKind::Read});
    std::vector<std::string> tail;
    bool started = false;
    for (const auto& text : events) {
      started = started || text == first;
      if (started && !text.starts_with("read 0x302c") && !text.starts_with("read 0x3030")) {
        tail.push_back(text);
      }
    }
    return tail;
  }
};

TEST_F(LoadTest, LoadsAFullCardByteForByteAndStartsTheFirstEntryPoint) {
  // This is the largest case: 1472 tiles with a 3000-byte image each. Every tile's memory is
  // compared byte for byte against the application.
  const auto app = testing::loader_application({.tiles = 1472, .image_bytes = 3000});
  write_inputs(app);
  const auto result = run_device_command("load");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(testing::result_lines(result.out),
              ElementsAre("tiles=1472 entry=main releases=1 directLoad=PASS"));

  const auto& tiles = card.tile_loader();
  EXPECT_THAT(simcard::tile_memory_mismatches(tiles, app), IsEmpty());
  EXPECT_EQ(tiles.release_mark(), 23u);
  EXPECT_THAT(tiles.marks_after_release(), ElementsAre(1u));
  // No sync tile was requested, so the loader receives no credits and no "credits preloaded" line
  // is logged.
  EXPECT_THAT(tiles.credits(), IsEmpty());
  EXPECT_EQ(card.autoloader().installed_tiles(), 1472u);
  // Interrupt signals stay blocked after a successful run.
  EXPECT_TRUE(card.signals_blocked());
  EXPECT_THAT(
      result.out,
      HasSubstr("INFO command{command=\"load\"}: application startup released entry=\"main\""));
  EXPECT_THAT(result.out, Not(HasSubstr("credits preloaded")));
}

TEST_F(LoadTest, StartsTheNamedEntryWithBreakOnSyncAndSyncCredits) {
  auto app = testing::loader_application();
  app.entry_points.push_back({"step", 9, 3});
  write_inputs(app);
  // This presets 0x30000 + 0x40*5 + 4*5 = 0x30154 to 0x0F, so break-on-sync for tile 5 shows as a
  // read-modify-write: 0xf is read and 0x2f (0x0F | 0x20) is written. Tile 9's register, 0x30000 +
  // 0x240 + 0x14 = 0x30254, reads 0 and gets 0x20.
  card.set_register(0x30000 + 0x40 * 5 + 4 * 5, 0x0F);
  const auto result =
      run_device_command("load", {"--final-mark", "5", "--entry", "step", "--break-on-sync-tile",
                                  "5", "--break-on-sync-tile", "9"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(testing::result_lines(result.out),
              ElementsAre("tiles=64 entry=step releases=4 directLoad=PASS"));
  EXPECT_EQ(card.tile_loader().release_mark(), 5u);

  // After the load: the prelude, break-on-sync on 5 then 9, the start-up
  // mark, then the credits the application counts down.
  const auto prelude = fmt::format("write 0x{:x} = 0x800", reg::kAttachPrelude);
  const auto tail = writes_from(prelude);
  // The prelude can be written more than once, so the search runs backwards for its last
  // occurrence, which follows the load. Then base() - 1 turns that reverse iterator into a forward
  // iterator at the same element.
  const auto after_load = std::find(tail.rbegin(), tail.rend(), prelude);
  ASSERT_NE(after_load, tail.rend());
  EXPECT_THAT(
      std::vector(after_load.base() - 1, tail.end()),
      ElementsAre(prelude, "read 0x30154 = 0xf", "write 0x30154 = 0x2f", "read 0x30254 = 0x0",
                  "write 0x30254 = 0x20", "write 0x302c = 0x1", "write 0x3030 = 0x3"));
  // The single credit 3 matches the last field of the "step" entry added above, and the log's
  // syncs=3.
  EXPECT_THAT(card.tile_loader().credits(), ElementsAre(3u));
  EXPECT_THAT(result.out,
              HasSubstr("application device sync credits preloaded syncs=3 entry=\"step\""));
}

TEST_F(LoadTest, TheEntryPointIsChosenOnlyAfterTheLoad) {
  auto app = testing::loader_application();
  write_inputs(app);
  // The load runs before the name is looked up, so the loader already holds release mark 1 when
  // "nope" is rejected.
  auto result = run_device_command("load", {"--entry", "nope"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: unknown entry point nope\n");
  EXPECT_EQ(card.tile_loader().release_mark(), 1u);

  // A package with no entry points at all fails with its own message on the same card.
  app.entry_points.clear();
  write_inputs(app);
  result = run_device_command("load");
  EXPECT_EQ(result.err, "Error: package has no entry point\n");
}

TEST_F(LoadTest, AppliesTheConfigurationThenThePackagesWritesHspRegistersIncluded) {
  auto app = testing::loader_application();
  app.device_config_writes = {{0x4000, 0xA}, {reg::kGs2, 0x77}};
  write_inputs(app, {{0x4000, 1}, {reg::kGs1, 5}});
  // Under ZUV_LOG=debug the log also names each applied package write, which the check below
  // relies on.
  const auto result = run_device_command("load", {}, {{"ZUV_LOG", "debug"}});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto writes = card.trace({TraceKind::Write});
  // The configuration file's 0x4000 write comes first, and the package's writes follow within five
  // writes. The package's kGs2 write lands at 0x3030, as the debug line confirms.
  const auto first = std::find(writes.begin(), writes.end(), "write 0x4000 = 0x1");
  ASSERT_NE(first, writes.end());
  EXPECT_THAT(std::vector(first, first + 5),
              ElementsAre("write 0x4000 = 0x1", "write 0x302c = 0x0", "write 0x3030 = 0x0",
                          "write 0x4000 = 0xa", "write 0x3030 = 0x77"));
  EXPECT_THAT(result.out,
              HasSubstr("applied application device configuration offset=0x3030 value=0x00000077"));
}

TEST_F(LoadTest, ARejectedConfigurationWriteKeepsTheWritesBeforeIt) {
  auto app = testing::loader_application();
  app.device_config_writes = {{0x4000, 0xA}, {0x80000, 1}};
  write_inputs(app);
  // The package's write outside the window ends the run before the bootloader.
  card.autoloader().expect_bootloader({});
  // The write to 0x80000 is rejected, but the 0x4000 write before it stays at 0xA and no tiles are
  // installed.
  const auto result = run_device_command("load");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: invalid device data: configuration offset 0x80000\n");
  EXPECT_EQ(card.register_value(0x4000), 0xAu);
  EXPECT_FALSE(card.autoloader().installed_tiles().has_value());
}

TEST_F(LoadTest, AMissingFileFailsBeforeAnySignalIsBlocked) {
  write_inputs(testing::loader_application());
  // Calling run_cli directly allows a missing bootloader path. The failure comes before any device
  // activity: the trace is empty and signals are never blocked.
  const auto result = testing::run_cli(
      {"load", package_path(), (scratch / "missing.elf").string(), configuration_path()}, {},
      &card);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Error: No such file or directory"));
  EXPECT_FALSE(card.signals_blocked());
  EXPECT_THAT(card.trace(), IsEmpty());

  // A missing package also fails before the card is touched.
  const auto no_package = testing::run_cli(
      {"load", (scratch / "missing.zpkg").string(), bootloader_path(), configuration_path()}, {},
      &card);
  EXPECT_THAT(no_package.err, StartsWith("Error: No such file or directory"));
  EXPECT_THAT(card.trace(), IsEmpty());
}

TEST_F(LoadTest, AnUnacknowledgedBatchReleasesEverythingAndRestoresTheExchangeBuffers) {
  write_inputs(testing::loader_application({.tiles = 192}));
  // Because the loader stalls at mark 2, batch 2 waits for 0x302c to return to 0 and times out
  // with the value still 1.
  card.set_register(reg::kCcsr, 0x4FF);
  card.tile_loader().stall_mark(2);
  const auto result = run_device_command("load");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      "Error: device timeout: bootloader batch 2: device timeout: HSP register 0x302c: expected 0, observed 1\n");
  // The guard's restore, then host buffer 0, its memory, then the device.
  std::vector<std::string> releases;
  for (std::uint32_t n = 0; n < 16; ++n) {
    // Buffers 0 to 7 get control(0) and buffers 8 to 15 get control(1), because n >> 3 is 0 for n
    // < 8 and 1 above that; for example, n = 9 gives control(1).
    releases.push_back(fmt::format("write 0x{:x} = 0x{:x}", xb::address(n), xb::control(n >> 3)));
  }
  // After the buffers, kCcsr at 0x2000 is rewritten to its preset 0x4ff and read back, then buffer
  // 0 is detached, the mappings are removed and the device is closed.
  releases.insert(releases.end(),
                  {"write 0x2000 = 0x4ff", "read 0x2000 = 0x4ff", "request detach-buffer 0",
                   "unmap host 42213376", "unmap window 524288", "close 3"});
  const auto trace = card.trace(
      {TraceKind::Write, TraceKind::Read, TraceKind::Request, TraceKind::Unmap, TraceKind::Close});
  // Guards the iterator arithmetic below, which needs at least releases.size() events.
  ASSERT_GE(trace.size(), releases.size());
  EXPECT_EQ(std::vector(trace.end() - releases.size(), trace.end()), releases);
}

TEST_F(LoadTest, EachBringUpStepFailsWithItsOwnError) {
  const struct {
    std::function<void(SimCard&, testing::ScratchDir&)> arrange;
    std::vector<std::string> options;
    std::string report_start;
  } cases[] = {
      {[](SimCard& card, auto&) { card.fail_signal_blocking(EINVAL); },
       {},
       "Error: block device interrupt signals: Invalid argument\n"},
      {[](SimCard&, auto&) {},
       {"--device", "/dev/zuv9"},
       "Error: open ZUV device: No such file or directory\n"},
      {[](SimCard& card, auto&) { card.set_mailbox_reply({}); },
       {},
       "Error: invalid device data: unexpected ZCU reset response\n"},
      {[](SimCard& card, testing::ScratchDir& dir) {
         const std::vector<std::uint8_t> image{'Z', 'U', 'V'};
         card.configuration().expect(image);
         dir.write("card.cfg", image);
       },
       {},
       "Error: invalid device data: bad configuration image\n"},
  };
  for (const auto& c : cases) {
    write_inputs(testing::loader_application());
    // arrange runs after write_inputs, so the replaced card.cfg is not overwritten by the normal
    // one.
    c.arrange(card, scratch);
    const auto result = run_device_command("load", c.options);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, StartsWith(c.report_start));
    // No bring-up failure gets as far as installing tiles.
    EXPECT_FALSE(card.autoloader().installed_tiles().has_value());
    // Both resets put the card back in order, so the next case fails only at its own step.
    card.fail_signal_blocking(0);
    card.set_mailbox_reply({{0x4078020E, 0, 0, 0, 0}});
  }
}

TEST_F(LoadTest, ABadBootloaderIsTheLoadersError) {
  // The third argument to write_inputs changes the bootloader, and the rejection surfaces as
  // invalid device data from the loader.
  write_inputs(testing::loader_application(), {}, 4097);
  const auto result = run_device_command("load");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: invalid device data: bootloader exceeds descriptor area\n");
}

}  // namespace
}  // namespace zuv::cli
