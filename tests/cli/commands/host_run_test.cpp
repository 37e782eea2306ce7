// host-run end to end on the simulated card: the package is read, the card
// brought up and loaded, and the calls named on the command line run between
// host files and the card's host-exchange model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/device_command_fixture.hpp"
#include "simcard/host_exchange_model.hpp"
#include "support/run_binary.hpp"
#include "support/zuvimg_writer.hpp"

namespace zuv::cli {
namespace {

using package::HostCall;
using package::HostExchange;
using Bytes = std::vector<std::uint8_t>;
using simcard::HostExchangeModel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zuv::testing::result_lines;

// Two 4 KiB pages, the command word at the start of page 0.
HostExchange exchange() {
  HostExchange host;
  host.startup_mark = 5;
  host.command_page = 0;
  host.command_offset = 0;
  host.pages = {{0, 4096}, {1, 4096}};
  host.attach_order = {0, 1};
  host.calls = {
      // 32 bytes in, 32 bytes out, over two phases
      HostCall{"scale", 0x10, 2, {{1, 0, 0, 32}}, {{1, 64, 0, 32}}},
      // 16 bytes out, each the number of runs so far
      HostCall{"count", 0x20, 1, {}, {{0, 16, 0, 16}}},
      HostCall{"ping", 0x30, 1, {}, {}},
  };
  return host;
}

Bytes scaled(const Bytes& in) {
  Bytes out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<std::uint8_t>(in[i] * 3 + 1);
  return out;
}

Bytes ascending(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

class HostRunCommand : public DeviceCommandTest {
 protected:
  void TearDown() override {
    if (model) {
      EXPECT_THAT(model->violations(), IsEmpty());
    }
    DeviceCommandTest::TearDown();
  }

  std::string path(const std::string& name) const { return (scratch / name).string(); }

  // Writes the package, 64 tiles the loader accepts with `host` and one entry
  // point per call unless told otherwise, and the bring-up's files.
  void write_package(const HostExchange& host, bool entry_points = true) {
    package::Application app = zuv::testing::loader_application();
    app.entry_points.clear();
    if (entry_points) {
      for (const HostCall& call : host.calls) {
        app.entry_points.push_back({call.name, call.command, call.phases});
      }
    }
    app.host_exchange = host;
    write_inputs(app);
  }

  // The card runs the application side of exchange().
  HostExchangeModel& card_runs(const HostExchange& host = exchange()) {
    HostExchangeModel& running = model.emplace(card, host);
    running.add_call(0x10, 2, [this](std::uint32_t phase, HostExchangeModel::Pages& pages) {
      if (phase == 0) scale_input = pages.read(1, 0, 32);
      if (phase == 1) pages.write(1, 64, scaled(scale_input));
    });
    running.add_call(0x20, 1, [this](std::uint32_t, HostExchangeModel::Pages& pages) {
      ++count_runs;
      pages.write(0, 16, Bytes(16, static_cast<std::uint8_t>(count_runs)));
    });
    running.add_call(0x30, 1);
    return running;
  }

  zuv::testing::CliResult host_run(std::vector<std::string> args) {
    return run_device_command("host-run", std::move(args));
  }

  Bytes read(const std::string& name) const { return zuv::testing::read_bytes(scratch / name); }

  std::optional<HostExchangeModel> model;
  Bytes scale_input;
  int count_runs = 0;
};

TEST_F(HostRunCommand, RunsTheNamedCallsBetweenHostFilesAndTheCard) {
  write_package(exchange());
  HostExchangeModel& running = card_runs();
  scratch.write("in.bin", ascending(32));
  const auto result =
      host_run({"--input", "scale=" + path("in.bin"), "--output", "scale=" + path("out.bin"),
                "--output", "count=" + path("count.bin"), "scale", "count", "ping"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result_lines(result.out), ElementsAre("hostCalls=3 directHostRun=PASS"));
  EXPECT_EQ(read("out.bin"), scaled(ascending(32)));
  EXPECT_EQ(read("count.bin"), Bytes(16, 1));
  EXPECT_EQ(card.tile_loader().release_mark(), 5u);  // released with the start-up mark
  EXPECT_THAT(running.activity(),
              ElementsAre("attach check", "call 0x10 phase 0/2", "call 0x10 phase 1/2",
                          "call 0x20 phase 0/1", "call 0x30 phase 0/1"));
  EXPECT_THAT(result.out, HasSubstr("host exchange session started"));
}

// The road of a host run: a legacy image imported with a host manifest, then
// run with real input files.
TEST_F(HostRunCommand, RunsAPackageImportedFromALegacyImageWithAHostManifest) {
  zuv::testing::ZuvimgWriter writer;
  writer.linked_base_address = 0x4C010;  // where the loader puts every image
  writer.entry_point = 0x4C010;
  writer.image_template = ascending(2048);
  for (std::uint32_t tile = 0; tile < 64; ++tile) {
    writer.tiles.push_back({{{tile * 4, {static_cast<std::uint8_t>(tile), 0xEE}}}});
  }
  scratch.write("legacy.zuvimg", writer.build());
  const std::string manifest = zuv::testing::host_manifest_text(exchange());
  scratch.write("host.manifest", Bytes(manifest.begin(), manifest.end()));
  write_package(HostExchange{});  // the bootloader and configuration files
  const auto imported = zuv::testing::run_cli({"package-import-zuvimg", path("legacy.zuvimg"),
                                               path("host.manifest"), "--output", package_path()});
  ASSERT_EQ(imported.status, 0) << imported.err;

  card_runs();
  scratch.write("in.bin", ascending(32));
  const auto result =
      host_run({"--input", "scale=" + path("in.bin"), "--output", "scale=" + path("out.bin"),
                "--output", "count=" + path("count.bin"), "--output", "ping=" + path("ping.bin"),
                "count", "scale", "ping", "count"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result_lines(result.out), ElementsAre("hostCalls=3 directHostRun=PASS"));
  EXPECT_EQ(read("out.bin"), scaled(ascending(32)));
  EXPECT_EQ(read("count.bin"), Bytes(16, 2));
  EXPECT_THAT(read("ping.bin"), IsEmpty());
  // The card runs what the image holds.
  ASSERT_EQ(card.tile_loader().tiles().size(), 64u);
  const Bytes image = writer.tile_image(9);
  const Bytes& loaded = card.tile_loader().tiles().at(9).bytes;
  ASSERT_GE(loaded.size(), image.size());
  EXPECT_EQ(Bytes(loaded.begin(), loaded.begin() + static_cast<std::ptrdiff_t>(image.size())),
            image);
}

// The README's host run on the walk-through's own package: the legacy image
// and host manifest that zuv-example-inputs writes, imported as the README
// does, then run with the arguments its table shows.
TEST_F(HostRunCommand, RunsTheWalkThroughsPackageWithTheReadmesArguments) {
  ASSERT_EQ(zuv::testing::write_example_inputs(scratch.path().string()), 0);
  write_package(HostExchange{});  // the bootloader and configuration files
  const auto imported = zuv::testing::run_cli({"package-import-zuvimg", path("legacy.zuvimg"),
                                               path("host.manifest"), "-o", package_path()});
  ASSERT_EQ(imported.status, 0) << imported.err;

  // What host.manifest describes: "forward" takes 256 bytes at the start of
  // page 0 and answers with 256 bytes right after them, in two phases; the
  // command word is at the start of page 1; "reset" is not run.
  HostExchange host;
  host.startup_mark = 5;
  host.command_page = 1;
  host.pages = {{0, 4096}, {1, 4096}};
  host.attach_order = {0, 1};
  host.calls = {HostCall{"forward", 1, 2, {{0, 0, 0, 256}}, {{0, 256, 0, 256}}},
                HostCall{"reset", 2, 1, {}, {}}};
  HostExchangeModel& running = model.emplace(card, host);
  Bytes taken;
  running.add_call(1, 2, [&taken](std::uint32_t phase, HostExchangeModel::Pages& pages) {
    if (phase == 0) taken = pages.read(0, 0, 256);
    if (phase == 1) pages.write(0, 256, scaled(taken));
  });
  scratch.write("in.bin", ascending(256));
  const auto result = host_run({"--input", "forward=" + path("in.bin"), "--output",
                                "forward=" + path("out.bin"), "forward"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result_lines(result.out), ElementsAre("hostCalls=2 directHostRun=PASS"));
  EXPECT_EQ(read("out.bin"), scaled(ascending(256)));
  EXPECT_THAT(running.activity(),
              ElementsAre("attach check", "call 0x1 phase 0/2", "call 0x1 phase 1/2"));
  EXPECT_EQ(card.tile_loader().release_mark(), 5u);  // the manifest's start-up mark
  // Every tile of the card loaded, each with its own number at 0x100.
  ASSERT_EQ(card.tile_loader().tiles().size(), 1472u);
  for (const auto& [tile, loaded] : card.tile_loader().tiles()) {
    ASSERT_GE(loaded.bytes.size(), 0x104u);
    EXPECT_EQ(Bytes(loaded.bytes.begin() + 0x100, loaded.bytes.begin() + 0x104),
              (Bytes{static_cast<std::uint8_t>(tile), static_cast<std::uint8_t>(tile >> 8), 0, 0}))
        << "tile " << tile;
  }
}

TEST_F(HostRunCommand, TheLastPathForANameWinsAndOutputsOfCallsNotRunAreIgnored) {
  write_package(exchange());
  card_runs();
  scratch.write("in.bin", ascending(32));
  scratch.write("short.bin", ascending(3));
  const auto result =
      host_run({"--input", "scale=" + path("short.bin"), "--input", "scale=" + path("in.bin"),
                "--output", "scale=" + path("first.bin"), "--output", "scale=" + path("out.bin"),
                "--output", "count=" + path("never.bin"), "scale"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("out.bin"), scaled(ascending(32)));
  EXPECT_FALSE(std::filesystem::exists(scratch / "first.bin"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "never.bin"));
}

TEST_F(HostRunCommand, ACallNamedThreeTimesRunsThreeTimesAndLeavesItsLastOutput) {
  write_package(exchange());
  HostExchangeModel& running = card_runs();
  const auto result =
      host_run({"--output", "count=" + path("count.bin"), "count", "count", "count"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result_lines(result.out), ElementsAre("hostCalls=3 directHostRun=PASS"));
  EXPECT_EQ(read("count.bin"), Bytes(16, 3));
  EXPECT_EQ(running.activity().size(), 4u);
}

TEST_F(HostRunCommand, APackageWithCallsButNoEntryPointsCountsNone) {
  write_package(exchange(), /*entry_points=*/false);
  card_runs();
  const auto result = host_run({"ping"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result_lines(result.out), ElementsAre("hostCalls=0 directHostRun=PASS"));
}

TEST_F(HostRunCommand, APhaseWithoutAnswerTimesOutNamingItsPhase) {
  write_package(exchange());
  card_runs().stall(0x10, 1);
  scratch.write("in.bin", ascending(32));
  const auto result = host_run(
      {"--input", "scale=" + path("in.bin"), "--output", "scale=" + path("out.bin"), "scale"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      "Error: device timeout: host call scale phase 1/2: device timeout: HSP register 0x3030: expected 0, "
      "observed 1\n");
  EXPECT_FALSE(std::filesystem::exists(scratch / "out.bin"));
}

TEST_F(HostRunCommand, AFailedPageAttachDetachesThePagesAttachedBefore) {
  write_package(exchange());
  card_runs();
  card.fail_attach(3, ENOMEM);  // the loader's transport buffer, page 0, then page 1
  const auto result = host_run({"ping"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              ::testing::StartsWith("Error: attach host buffer: Cannot allocate memory\n"));
  const auto requests = card.trace({simcard::TraceKind::Request});
  const auto detach_all = std::find(requests.begin(), requests.end(), "request detach-all 0");
  ASSERT_NE(detach_all, requests.end());
  EXPECT_THAT(std::vector<std::string>(detach_all + 1, requests.end()),
              ElementsAre("request attach-buffer index=0 size=4096",
                          "request attach-buffer index=1 size=4096", "request detach-buffer 0"));
  EXPECT_THAT(model->activity(), IsEmpty());
}

// What package-elf-directory makes: no pages, no calls, start-up mark 0.
TEST_F(HostRunCommand, APackageWithoutHostPagesLoadsAndThenCannotMakeTheSession) {
  write_package(HostExchange{});
  const auto result = host_run({"--output", "x=" + path("x.bin"), "x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              ::testing::StartsWith("Error: allocate pinned host buffer: Invalid argument\n"));
  EXPECT_EQ(card.tile_loader().release_mark(), 1u);  // released with the number of loader batches
  EXPECT_FALSE(std::filesystem::exists(scratch / "x.bin"));
}

// Package validation keeps slices inside their pages but never looks at
// their file offsets: a wrapping sum or an output no memory holds is an
// error of the call, before anything reaches the card.
TEST_F(HostRunCommand, FileOffsetsThatOverflowOrAskForTooMuchMemoryFailTheCall) {
  struct Case {
    HostCall call;
    std::string error;
  };
  const std::vector<Case> cases = {
      {HostCall{"wrap", 0x40, 1, {{1, 0, 0xFFFFFFFFFFFFFFF8, 16}}, {}},
       "Error: invalid device data: host call wrap input slice 0: file offset 18446744073709551608 plus size 16 "
       "overflows\n"},
      {HostCall{"huge", 0x50, 1, {}, {{1, 0, std::uint64_t{1} << 50, 8}}},
       "Error: allocate host call output: Cannot allocate memory\n"},
  };
  for (const Case& c : cases) {
    simcard::SimCard fresh;
    HostExchange host = exchange();
    host.calls.push_back(c.call);
    write_package(host);
    std::vector<std::string> args = {"host-run",        package_path(),
                                     bootloader_path(), configuration_path(),
                                     "--output",        c.call.name + "=" + path("out.bin"),
                                     c.call.name};
    const auto result = zuv::testing::run_cli(args, {}, &fresh);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, ::testing::StartsWith(c.error));
    EXPECT_FALSE(std::filesystem::exists(scratch / "out.bin"));
    const auto writes = fresh.trace({simcard::TraceKind::Write});
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "write 0x3030 = 0x1"), 1)
        << "only the start handshake's";
    EXPECT_THAT(fresh.violations(), IsEmpty());
    EXPECT_THAT(fresh.leftovers(), IsEmpty());
  }
}

// A call that fails ends the run with the session's or the system's own
// message and no result line; the call run before it keeps its output file.
struct CallFailure {
  std::string name;
  std::vector<std::string>
      args;  // after "--output count=... count"; FOUR and MISSING stand for files
  std::string error;

  friend void PrintTo(const CallFailure& failure, std::ostream* out) {
    *out << ::testing::PrintToString(failure.args);
  }
};

class HostRunCallFailure : public HostRunCommand,
                           public ::testing::WithParamInterface<CallFailure> {};

TEST_P(HostRunCallFailure, EndsTheRunAfterTheEarlierCallsWithTheirOutputs) {
  write_package(exchange());
  card_runs();
  scratch.write("four.bin", ascending(4));
  std::vector<std::string> args = {"--output", "count=" + path("count.bin"), "count"};
  for (std::string arg : GetParam().args) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"FOUR", path("four.bin")}, {"MISSING", path("missing.bin")}}) {
      if (const auto at = arg.find(from); at != std::string::npos) arg.replace(at, from.size(), to);
    }
    args.push_back(arg);
  }
  const auto result = host_run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().error);
  EXPECT_THAT(result_lines(result.out), IsEmpty());
  EXPECT_EQ(read("count.bin"), Bytes(16, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostRunCallFailure,
    ::testing::Values(
        // after the bring-up and the session start
        CallFailure{"UnknownCall",
                    {"nope", "count"},
                    "Error: invalid device data: unknown host call nope\n"},
        CallFailure{"InputForACallWithoutInputs",
                    {"--input", "ping=FOUR", "ping"},
                    "Error: invalid device data: ping expects 0 bytes\n"},
        CallFailure{"ShortInput",
                    {"--input", "scale=FOUR", "scale"},
                    "Error: invalid device data: scale expects 32 bytes\n"},
        CallFailure{"NoInput", {"scale"}, "Error: invalid device data: scale expects 32 bytes\n"},
        CallFailure{"MissingInputFile",
                    {"--input", "scale=MISSING", "scale"},
                    "Error: No such file or directory\n"},
        CallFailure{"UnwritableOutputFile",
                    {"--output", "ping=MISSING/x", "ping"},
                    "Error: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<CallFailure>& info) { return info.param.name; });

TEST_F(HostRunCommand, OutputBytesNeedAnOutputPathAndNoOutputNeedsNone) {
  write_package(exchange());
  card_runs();
  const auto result = host_run({"ping", "count", "ping"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: call count produced 16 bytes without --output\n");
  EXPECT_THAT(model->activity(),
              ElementsAre("attach check", "call 0x30 phase 0/1", "call 0x20 phase 0/1"));
}

}  // namespace
}  // namespace zuv::cli
