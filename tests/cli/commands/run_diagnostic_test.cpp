// run-diagnostic end to end on the simulated card.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "device_command_fixture.hpp"
#include "json_log_events.hpp"
#include "simcard/diagnostic_model.hpp"

namespace zuv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Outcome = simcard::DiagnosticModel::Outcome;

// The model below and the completion binding share this address, so the model's completion word
// lands where the command waits for it.
constexpr std::uint32_t kCompletionAddress = 0x60000;

// 64 tiles, entry point "diag" with `syncs` external syncs, an output
// binding "result" of three one-word slices (tiles 5, 9, 63), the
// "completion" binding on tile 0 and an input binding "input".
package::Application diagnostic_application(std::uint32_t syncs = 3, std::uint32_t tiles = 64) {
  package::Application app = loader_application({.tiles = tiles, .image_bytes = 3000});
  app.entry_points = {{"diag", 11, syncs}, {"other", 12, 1}};
  app.outputs.push_back(
      {"result", "u32", {3}, {{5, 0x50000, 0, 4}, {9, 0x50004, 4, 4}, {63, 0x50008, 8, 4}}});
  app.outputs.push_back({"completion", "u32", {1}, {{0, kCompletionAddress, 0, 4}}});
  app.inputs.push_back({"input", "u32", {1}, {{1, 0x51000, 0, 4}}});
  return app;
}

class RunDiagnosticTest : public cli::DeviceCommandTest {
 protected:
  RunDiagnosticTest() {
    // Each value is stored at its slice's tile and address, so a printed line pairs slice, tile
    // and value: slice 0 is tile 5 with 505.
    model.store_result(5, 0x50000, 505);
    model.store_result(9, 0x50004, 909);
    model.store_result(63, 0x50008, 6363);
  }
  // The binding name is the positional argument after the three input paths; JSON log format lets
  // events_named pick log events out of stdout.
  CliResult diagnose(std::vector<std::string> options, std::string binding = "result") {
    std::vector<std::string> args{"run-diagnostic", package_path(), bootloader_path(),
                                  configuration_path(), binding};
    args.insert(args.end(), options.begin(), options.end());
    return run_cli(std::move(args), {{"ZUV_LOG_FORMAT", "json"}}, &card);
  }
  // The card belongs to the base class and is constructed first, so it exists when the model
  // attaches to tile 0 with the completion address.
  simcard::DiagnosticModel model{card, 0, kCompletionAddress};
};

TEST_F(RunDiagnosticTest, PrintsTheSelectedSlicesInCommandLineOrder) {
  write_inputs(diagnostic_application());
  // Slice 2 is asked for first and slice 0 twice; the output keeps that order and the repeat, so
  // slices are neither sorted nor deduplicated.
  const auto result = diagnose({"--slice", "2", "--slice", "0", "--slice", "0"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result_lines(result.out),
              ElementsAre("binding=result slice=2 physicalTile=63 value=6363",
                          "binding=result slice=0 physicalTile=5 value=505",
                          "binding=result slice=0 physicalTile=5 value=505"));
  EXPECT_EQ(card.tile_loader().release_mark(), 1u);  // one loader batch
  // Every context read while running was resumed; the completion tile stays stopped.
  EXPECT_THAT(card.tile_debug().stopped_by_host(), IsEmpty());
  EXPECT_EQ(card.tile_debug().context_state(0, 0), 3u);
  // Tile 5 was read while running and is back in state 1, while tile 0 stays in state 3.
  EXPECT_EQ(card.tile_debug().context_state(5, 0), 1u);
}

TEST_F(RunDiagnosticTest, WithoutSliceOptionsEveryBindingSliceIsPrinted) {
  write_inputs(diagnostic_application());
  // With no --slice option the slices come out in binding order, 0 to 2.
  const auto result = diagnose({});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result_lines(result.out),
              ElementsAre("binding=result slice=0 physicalTile=5 value=505",
                          "binding=result slice=1 physicalTile=9 value=909",
                          "binding=result slice=2 physicalTile=63 value=6363"));
}

TEST_F(RunDiagnosticTest, BreakOnSyncThenCreditsThenTheStartMark) {
  // With zero syncs, the 0x3030 write in the expected sequence below carries 0.
  write_inputs(diagnostic_application(0));
  const auto result =
      diagnose({"--slice", "1", "--break-on-sync-tile", "5", "--break-on-sync-tile", "9"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto writes = card.trace({simcard::TraceKind::Write});
  // The sequence starts at tile 5's break write; per-tile registers sit at 0x30000 + 0x40 * tile,
  // so 0x30154 and 0x30254 are offset 0x14 for tiles 5 and 9.
  const auto first = std::find(writes.begin(), writes.end(), "write 0x30154 = 0x20");
  // If the break write is missing, first equals end and this check stops the test before first + 5
  // would run past the end.
  ASSERT_GE(writes.end() - first, 5);
  EXPECT_THAT(std::vector<std::string>(first, first + 5),
              ElementsAre("write 0x30154 = 0x20", "write 0x30254 = 0x20", "write 0x3044 = 0x800",
                          "write 0x3030 = 0x0", "write 0x302c = 0x1"));
  // The start mark is written exactly once after the release, after the breaks and the credits.
  EXPECT_EQ(card.tile_loader().marks_after_release(), std::vector<std::uint32_t>{1});
}

TEST_F(RunDiagnosticTest, ChecksBeforeTheBringUpReadNothingElse) {
  struct Case {
    package::Application app;
    std::string binding;
    const char* report;
  };
  package::Application no_entry = diagnostic_application();
  no_entry.entry_points.clear();
  std::vector<Case> cases;
  // "input" names an input binding, not an output, so it is refused just like a name that does not
  // exist.
  cases.push_back({diagnostic_application(), "input", "Error: unknown output binding input\n"});
  cases.push_back({diagnostic_application(), "missing", "Error: unknown output binding missing\n"});
  cases.push_back({std::move(no_entry), "result", "Error: package has no entry point\n"});
  for (auto& c : cases) {
    write_package_file(package_path(), c.app);  // no bootloader or configuration file exists
    const auto result = diagnose({}, c.binding);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.report);
  }
  // The card saw no access and signals were never blocked, so every one of these checks runs
  // before the bring-up starts.
  EXPECT_TRUE(card.trace().empty());
  EXPECT_FALSE(card.signals_blocked());
}

TEST_F(RunDiagnosticTest, APackageWithoutCompletionBindingFailsOnlyAfterTheRelease) {
  package::Application app = diagnostic_application();
  app.outputs.pop_back();
  // The binding has the same tile and address under another name; the command looks it up by the
  // name "completion" and fails only once the image has been released.
  app.outputs.push_back({"done", "u32", {1}, {{0, kCompletionAddress, 0, 4}}});
  write_inputs(app);
  const auto result = diagnose({});
  EXPECT_EQ(result.err, "Error: package has no completion binding\n");
  EXPECT_EQ(card.tile_loader().marks_after_release(), std::vector<std::uint32_t>{1});
  EXPECT_THAT(result_lines(result.out), IsEmpty());
}

TEST_F(RunDiagnosticTest, SliceFailuresKeepTheLinesBefore) {
  package::Application app = diagnostic_application();
  // This adds a fourth slice, index 3, of 8 bytes on tile 9; valid indexes are then 0 to 3, so 7
  // is out of range.
  app.outputs[0].slices.push_back({9, 0x50010, 12, 8});
  write_inputs(app);
  // Slices are read in the given order and each line is printed as it is read, so slices 0 and 2
  // stay in the output when slice 7 fails.
  auto result = diagnose({"--slice", "0", "--slice", "2", "--slice", "7"});
  EXPECT_EQ(result.err, "Error: binding slice 7 is out of range\n");
  EXPECT_THAT(result_lines(result.out),
              ElementsAre("binding=result slice=0 physicalTile=5 value=505",
                          "binding=result slice=2 physicalTile=63 value=6363"));
}

TEST_F(RunDiagnosticTest, ASliceOfMoreThanOneWordIsRefused) {
  package::Application app = diagnostic_application();
  app.outputs[0].slices.push_back({9, 0x50010, 12, 8});
  write_inputs(app);
  // Slice 3 is the 8-byte slice added above. Only one-u32 slices are accepted, and the size is
  // checked only for a slice that is asked for, as the previous test reaches slice 7 without
  // tripping on it.
  const auto result = diagnose({"--slice", "3"});
  EXPECT_EQ(result.err, "Error: diagnostic binding slices must contain one u32\n");
}

TEST_F(RunDiagnosticTest, ACompletedTileWithoutItsCompletionWordTrapped) {
  // The model marks tile 0 complete without writing the completion word, and the command reports
  // this as a trap rather than a time-out.
  model.set_outcome(Outcome::TrapsBeforeStoring);
  write_inputs(diagnostic_application());
  const auto result = diagnose({});
  EXPECT_EQ(result.err, "Error: coordinator trapped before storing completion\n");
  EXPECT_THAT(result_lines(result.out), IsEmpty());
}

TEST_F(RunDiagnosticTest, DebugReadFailuresEndTheRunWithTheDriverError) {
  struct Case {
    std::function<void(simcard::SimCard&)> fault;
    const char* report;
    std::uint32_t run_break_left = 0;  // tile 9's stop requests after the run
  };
  const Case cases[] = {
      {[](simcard::SimCard& c) { c.tile_debug().set_instruction_status(9, 0x5); },
       "Error: invalid device data: TDI instruction failed with status 0x5\n"},
      {[](simcard::SimCard& c) { c.tile_debug().set_instruction_status(9, 0x8); },
       "Error: device timeout: TDI instruction\n"},
      // The stop request stays on a context that did not stop.
      {[](simcard::SimCard& c) { c.tile_debug().never_stop(9, 0); },
       "Error: device timeout: stopping tile context\n", 0x1},
  };
  write_inputs(diagnostic_application());
  for (const auto& c : cases) {
    // Each case gets a fresh card and model so that one fault does not carry into the next; the
    // package and input files written above are reused.
    simcard::SimCard fresh;
    simcard::DiagnosticModel fresh_model(fresh, 0, kCompletionAddress);
    c.fault(fresh);
    const auto result = run_cli(
        {"run-diagnostic", package_path(), bootloader_path(), configuration_path(), "result"}, {},
        &fresh);
    EXPECT_EQ(result.err, c.report);
    // Slice 0 (tile 5) was read before the failing tile 9.
    EXPECT_THAT(result_lines(result.out),
                ElementsAre("binding=result slice=0 physicalTile=5 value=0"));
    // Tile 9's run-break register is at 0x30000 + 0x40 * 9 + 4. It reads 0 after an instruction
    // failure and keeps 0x1 when the context never stopped.
    EXPECT_EQ(fresh.register_value(0x30000 + 0x40 * 9 + 4), c.run_break_left);
    EXPECT_THAT(fresh.violations(), IsEmpty());
    EXPECT_THAT(fresh.leftovers(), IsEmpty());
  }
}

// Probe tile 2 has contexts 0 and 1 stopped, tile 53 only context 1; tile 32
// runs; tile 40 (no probe tile) has context 3 inactive.
void stop_some_contexts(simcard::DiagnosticModel& model) {
  model.stop_context({.tile = 2, .context = 0, .state = 2, .pc = 1234});
  model.stop_context(
      {.tile = 2, .context = 1, .state = 3, .pc = 5678, .worker_status = 0x45, .m1 = 9, .m15 = 10});
  model.stop_context(
      {.tile = 53, .context = 1, .state = 2, .pc = 77, .worker_status = 0xC3, .m1 = 1, .m15 = 2});
  model.stop_context({.tile = 40, .context = 3, .state = 0});
}

TEST_F(RunDiagnosticTest, ATimeOutLogsContextStatesAndProbeRegistersThenFails) {
  model.set_outcome(Outcome::StopsUncompleted);  // state 2 is stopped but not complete
  stop_some_contexts(model);
  write_inputs(diagnostic_application());
  const auto result = diagnose({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: diagnostic completion timed out\n");
  EXPECT_THAT(result_lines(result.out), IsEmpty());
  const auto events = events_named(result.out, "diagnostic application did not complete");
  ASSERT_EQ(events.size(), 1u);
  // Each list in states is one context, seven in all, and counts tiles in states 0 to 3, so every
  // list sums to 64. Context 0 has tiles 0 and 2 in state 2, context 1 has tile 53 in state 2 and
  // tile 2 in state 3, and context 3 has tile 40 in state 0. Records are (tile, context,
  // worker_status >> 4, pc, m1, m15): 0x45 gives 4 and 0xC3 gives 12.
  EXPECT_EQ(events[0], nlohmann::json::parse(R"({
    "level": "ERROR",
    "fields": {
      "message": "diagnostic application did not complete",
      "states": "[[0, 62, 2, 0], [0, 62, 1, 1], [0, 64, 0, 0], [1, 63, 0, 0], [0, 64, 0, 0], [0, 64, 0, 0], [0, 64, 0, 0]]",
      "context_diagnostics": "[(0, 0, 0, 0, 0, 0), (2, 0, 0, 1234, 0, 0), (2, 1, 4, 5678, 9, 10), (53, 1, 12, 77, 1, 2)]",
      "error": "diagnostic completion timed out"
    },
    "span": {"name": "command", "command": "run-diagnostic"},
    "spans": [{"name": "command", "command": "run-diagnostic"}]
  })"));
  // The poll gave up after 10 s of sleeping 100 µs between reads; the
  // stopped contexts were read where they stood.
  EXPECT_GE(card.elapsed(), std::chrono::seconds(10));
  EXPECT_THAT(card.tile_debug().stopped_by_host(), IsEmpty());
  EXPECT_EQ(card.tile_debug().context_state(2, 0), 2u);
  EXPECT_EQ(card.tile_debug().context_state(2, 1), 3u);
}

TEST_F(RunDiagnosticTest, ATimeOutWithNoProbeContextStoppedLogsNoRecords) {
  model.set_outcome(Outcome::NeverCompletes);
  write_inputs(diagnostic_application());
  const auto result = diagnose({});
  EXPECT_EQ(result.err, "Error: diagnostic completion timed out\n");
  const auto events = events_named(result.out, "diagnostic application did not complete");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["context_diagnostics"], "[]");
  // With no context stopped, every tile of each context is in state 1, so each list is [0, 64, 0,
  // 0] and no record is logged.
  EXPECT_EQ(
      events[0]["fields"]["states"],
      "[[0, 64, 0, 0], [0, 64, 0, 0], [0, 64, 0, 0], [0, 64, 0, 0], [0, 64, 0, 0], [0, 64, 0, 0], "
      "[0, 64, 0, 0]]");
}

TEST_F(RunDiagnosticTest, AFullCardTimeOutCountsEveryTileInEveryContext) {
  model.set_outcome(Outcome::NeverCompletes);
  model.stop_context({.tile = 63, .context = 0, .state = 3, .pc = 0x4C100});
  model.stop_context({.tile = 63,
                      .context = 1,
                      .state = 2,
                      .pc = 0x4C200,
                      .worker_status = 0xA0,
                      .m1 = 3,
                      .m15 = 4});
  write_inputs(diagnostic_application(3, 1472));
  const auto result = diagnose({});
  EXPECT_EQ(result.err, "Error: diagnostic completion timed out\n");
  const auto events = events_named(result.out, "diagnostic application did not complete");
  ASSERT_EQ(events.size(), 1u);
  // With 1472 tiles each list sums to 1472. Tile 63 shows state 3 in context 0 and state 2 in
  // context 1. The pcs 0x4C100 and 0x4C200 print in decimal as 311552 and 311808, and 0xA0 >> 4
  // gives 10.
  EXPECT_EQ(
      events[0]["fields"]["states"],
      "[[0, 1471, 0, 1], [0, 1471, 1, 0], [0, 1472, 0, 0], [0, 1472, 0, 0], [0, 1472, 0, 0], [0, 1472, 0, 0], "
      "[0, 1472, 0, 0]]");
  EXPECT_EQ(events[0]["fields"]["context_diagnostics"],
            "[(63, 0, 0, 311552, 0, 0), (63, 1, 10, 311808, 3, 4)]");
}

TEST_F(RunDiagnosticTest, AReadFailureDuringTheDiagnosisReplacesTheTimeOut) {
  model.set_outcome(Outcome::NeverCompletes);
  stop_some_contexts(model);
  // Tile 53's instruction fails while the stopped probe contexts are read; that driver error is
  // reported in place of the time-out, and no time-out event is logged.
  card.tile_debug().set_instruction_status(53, 0x2);
  write_inputs(diagnostic_application());
  const auto result = diagnose({});
  EXPECT_EQ(result.err, "Error: invalid device data: TDI instruction failed with status 0x2\n");
  EXPECT_THAT(events_named(result.out, "diagnostic application did not complete"), IsEmpty());
}

TEST_F(RunDiagnosticTest, APackageTileBeyondSixteenBitsIsRefusedNotWrapped) {
  package::Application app = diagnostic_application();
  for (auto& tile : app.tiles) {
    // 65541 is 65536 + 5, so cut to 16 bits it would address tile 5, which holds slice 0's value;
    // the command must refuse it instead.
    if (tile.physical_tile == 7) tile.physical_tile = 65541;
  }
  app.outputs[0].slices.push_back({65541, 0x50010, 12, 4});
  write_inputs(app);
  const auto result = diagnose({"--slice", "3"});
  EXPECT_EQ(
      result.err,
      "Error: invalid device data: physical tile 65541 is beyond the tile debug interface's 16-bit tile "
      "numbers\n");
  EXPECT_THAT(result_lines(result.out), IsEmpty());
}

}  // namespace
}  // namespace zuv::testing
