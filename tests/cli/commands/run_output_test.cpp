// run-output end to end on the simulated card.
#include <gmock/gmock.h>

#include <cerrno>

#include "device_command_fixture.hpp"
#include "json_log_events.hpp"
#include "simcard/output_model.hpp"

namespace zuv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

package::Application output_application(std::uint32_t syncs) {
  package::Application app = loader_application({.tiles = 64});
  // The first entry, "out", is used by default and "second" is chosen with --entry; both get the
  // same sync count.
  app.entry_points = {{"out", 5, syncs}, {"second", 6, syncs}};
  return app;
}

// These are the expected bytes for page offsets from through from + size - 1, taken from the
// model's pattern at each offset, so pattern(64, 4) covers bytes 64 to 67.
std::vector<std::uint8_t> pattern(std::size_t from, std::size_t size) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = from; at < from + size; ++at) {
    bytes.push_back(simcard::OutputModel::pattern(at));
  }
  return bytes;
}

class RunOutputTest : public cli::DeviceCommandTest {
 protected:
  CliResult run_output(std::vector<std::string> options) {
    std::vector<std::string> args{"run-output",         package_path(), bootloader_path(),
                                  configuration_path(), "-o",           output()};
    args.insert(args.end(), options.begin(), options.end());
    return run_cli(std::move(args), {{"ZUV_LOG_FORMAT", "json"}}, &card);
  }
  std::string output() const { return (scratch / "out.bin").string(); }
  // The run's requests after the loader's own (which end with its detach of buffer 0).
  std::vector<std::string> requests_after_load() const {
    const auto requests = card.trace({simcard::TraceKind::Request});
    const auto loader_detach =
        std::find(requests.begin(), requests.end(), "request detach-buffer 0");
    // Without the loader's detach there is no boundary to split at, so nothing counts as the
    // run's.
    if (loader_detach == requests.end()) return {};
    return {loader_detach + 1, requests.end()};
  }
  // The run's handshakes after the loader: its writes and requests, and each
  // read that found gs2 clear (the end of a wait).
  std::vector<std::string> handshakes() const {
    const auto& trace = card.trace();
    auto it = std::find_if(trace.begin(), trace.end(), [](const auto& event) {
      return event.text == "request detach-buffer 0";
    });
    std::vector<std::string> steps;
    for (++it; it < trace.end(); ++it) {
      if (it->kind == simcard::TraceKind::Write || it->kind == simcard::TraceKind::Request ||
          it->kind == simcard::TraceKind::Fence) {
        steps.push_back(it->text);
      }
      if (it->text == "read 0x3030 = 0x0") steps.push_back("gs2 clear");
    }
    return steps;
  }
  // The count includes the loader's own detach, so a run that detached both of its pages gives 3
  // and a run that detached none gives 1.
  std::size_t detach_requests() const {
    const auto requests = card.trace({simcard::TraceKind::Request});
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.starts_with("request detach-buffer"); });
  }
};

TEST_F(RunOutputTest, WritesBytes64To67OfTheOutputPageByDefault) {
  simcard::OutputModel model(card, 10);
  write_inputs(output_application(10));
  // The defaults are a 4096-byte page, offset 64 and size 4.
  const auto result = run_output({});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result_lines(result.out), ElementsAre("entry=out outputBytes=4 output=" + output() +
                                                    " directOutput=EXPERIMENTAL"));
  EXPECT_EQ(read_bytes(output()), pattern(64, 4));
  // One handshake before the attachments, then 1, the bulk syncs and six phases.
  EXPECT_THAT(model.gs2_writes(), ElementsAre(1, 3, 1, 1, 1, 1, 1, 1));
  // The 0x3030 writes add up to the entry's syncs, 1 + 3 + 6 = 10, so the bulk value is the syncs
  // minus 7. Each write is followed by a wait that ends in gs2 clear, and a fence comes before the
  // detaches.
  EXPECT_THAT(handshakes(),
              ElementsAre("write 0x302c = 0x1", "gs2 clear", "write 0x3044 = 0x800",
                          "request attach-buffer index=1 size=4096", "write 0x3044 = 0x800",
                          "request attach-buffer index=0 size=4096", "write 0x3030 = 0x1",
                          "gs2 clear", "write 0x3030 = 0x3", "gs2 clear", "write 0x3030 = 0x1",
                          "gs2 clear", "write 0x3030 = 0x1", "gs2 clear", "write 0x3030 = 0x1",
                          "gs2 clear", "write 0x3030 = 0x1", "gs2 clear", "write 0x3030 = 0x1",
                          "gs2 clear", "write 0x3030 = 0x1", "gs2 clear", "fence",
                          "request detach-buffer 0", "request detach-buffer 1"));
  // The command page goes first as index 1, then the output page as index 0;
  // both are detached, index 0 first.
  EXPECT_THAT(requests_after_load(),
              ElementsAre("request attach-buffer index=1 size=4096",
                          "request attach-buffer index=0 size=4096", "request detach-buffer 0",
                          "request detach-buffer 1"));
}

TEST_F(RunOutputTest, TheSliceAndEntryAreChosenByTheOptions) {
  simcard::OutputModel model(card, 7);
  write_inputs(output_application(7));
  // 8188 + 4 = 8192 ends exactly at the end of the page, so a slice may include the page's last
  // byte.
  const auto result = run_output(
      {"--page-size", "8192", "--page-offset", "8188", "--size", "4", "--entry", "second"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(
      result_lines(result.out),
      ElementsAre("entry=second outputBytes=4 output=" + output() + " directOutput=EXPERIMENTAL"));
  EXPECT_EQ(read_bytes(output()), pattern(8188, 4));
  // Seven syncs leave no bulk syncs: 0 is written and still waited for.
  EXPECT_THAT(model.gs2_writes(), ElementsAre(1, 0, 1, 1, 1, 1, 1, 1));
  EXPECT_THAT(requests_after_load(),
              ElementsAre("request attach-buffer index=1 size=4096",
                          "request attach-buffer index=0 size=8192", "request detach-buffer 0",
                          "request detach-buffer 1"));
}

TEST_F(RunOutputTest, ChecksBeforeTheBringUpReadNothingElse) {
  struct Case {
    std::vector<std::string> options;
    const char* report;
  };
  // Against the defaults of page 4096, offset 64 and size 4: size 0 is empty, 4093 + 4 = 4097
  // overruns, 5000 starts past the end, and 64 + 4 = 68 exceeds a 16-byte page.
  const Case cases[] = {
      {{"--size", "0"}, "Error: output slice is outside the attached host page\n"},
      {{"--page-offset", "4093"}, "Error: output slice is outside the attached host page\n"},
      {{"--page-offset", "5000", "--size", "1"},
       "Error: output slice is outside the attached host page\n"},
      {{"--page-size", "16"}, "Error: output slice is outside the attached host page\n"},
      {{"--entry", "nope"}, "Error: unknown entry point nope\n"},
  };
  write_package_file(package_path(),
                     output_application(10));  // no bootloader or configuration file exists
  for (const auto& c : cases) {
    const auto result = run_output(c.options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.report);
  }
  package::Application no_entry = output_application(10);
  no_entry.entry_points.clear();
  write_package_file(package_path(), no_entry);
  EXPECT_EQ(run_output({}).err, "Error: package has no entry point\n");
  // These refusals touch no card and create no output file.
  EXPECT_TRUE(card.trace().empty());
  EXPECT_FALSE(std::filesystem::exists(output()));
}

TEST_F(RunOutputTest, TooFewSyncsFailAfterTheFirstHandshakesAndDetachBothPages) {
  // Six syncs are fewer than the seven that the first credit and six phases need, yet the count is
  // refused only after the first credit's wait.
  simcard::OutputModel model(card, 6);
  write_inputs(output_application(6));
  const auto result = run_output({});
  EXPECT_EQ(result.err, "Error: entry point has too few output phases\n");
  // The start mark and its wait, the two attachments, the first credit and
  // its wait; then the count is refused and both pages are detached.
  EXPECT_THAT(handshakes(),
              ElementsAre("write 0x302c = 0x1", "gs2 clear", "write 0x3044 = 0x800",
                          "request attach-buffer index=1 size=4096", "write 0x3044 = 0x800",
                          "request attach-buffer index=0 size=4096", "write 0x3030 = 0x1",
                          "gs2 clear", "request detach-buffer 0", "request detach-buffer 1"));
  EXPECT_FALSE(std::filesystem::exists(output()));
}

TEST_F(RunOutputTest, APhaseTimeOutNamesItsPhase) {
  simcard::OutputModel model(card, 10);
  model.stall_gs2_write(6);  // 1, bulk, phases 0 to 2, then phase 3
  write_inputs(output_application(10));
  const auto result = run_output({});
  EXPECT_EQ(
      result.err,
      "Error: host output phase 3\n\nCaused by:\n    device timeout: HSP register 0x3030: expected 0, observed 1\n");
  // Six writes were made, and the sixth, phase 3, is the one whose wait never saw 0x3030 clear.
  EXPECT_THAT(model.gs2_writes(), ElementsAre(1, 3, 1, 1, 1, 1));
  EXPECT_EQ(detach_requests(), 3u);  // the loader's, then 0 and 1
  EXPECT_FALSE(std::filesystem::exists(output()));
}

TEST_F(RunOutputTest, FailuresBeforeAndAtTheAttachments) {
  {
    // The card never asks for the host: no page was attached, none is detached.
    simcard::SimCard fresh;
    simcard::OutputModel model(fresh, 10);
    // The first wait on 0x3030 never ends, so the run stops before any attachment and the only
    // detach of buffer 0 is the loader's.
    model.never_ready();
    write_inputs(output_application(10));
    const auto result = run_cli(
        {"run-output", package_path(), bootloader_path(), configuration_path(), "-o", output()}, {},
        &fresh);
    EXPECT_EQ(result.err, "Error: device timeout: HSP register 0x3030: expected 0, observed 1\n");
    EXPECT_THAT(fresh.trace({simcard::TraceKind::Request}),
                ::testing::Contains("request detach-buffer 0").Times(1));
    EXPECT_THAT(fresh.violations(), IsEmpty());
    EXPECT_THAT(fresh.leftovers(), IsEmpty());
  }
  {
    // The command page cannot be attached: both indexes are still detached.
    simcard::SimCard fresh;
    simcard::OutputModel model(fresh, 10);
    fresh.fail_attach(2, ENOMEM);
    const auto result = run_cli(
        {"run-output", package_path(), bootloader_path(), configuration_path(), "-o", output()}, {},
        &fresh);
    EXPECT_EQ(
        result.err,
        "Error: attach host buffer: Cannot allocate memory\n\nCaused by:\n    Cannot allocate memory\n");
    // The failed attach of index 1 is followed by detaches of both indexes, even though neither
    // page is attached.
    const auto requests = fresh.trace({simcard::TraceKind::Request});
    EXPECT_THAT(std::vector<std::string>(requests.end() - 3, requests.end()),
                ElementsAre("request attach-buffer index=1 size=4096", "request detach-buffer 0",
                            "request detach-buffer 1"));
    EXPECT_THAT(fresh.violations(), IsEmpty());
    EXPECT_THAT(fresh.leftovers(), IsEmpty());
  }
}

TEST_F(RunOutputTest, AnOutputFileThatCannotBeWrittenStillDetachesBothPages) {
  simcard::OutputModel model(card, 10);
  write_inputs(output_application(10));
  const auto result =
      run_cli({"run-output", package_path(), bootloader_path(), configuration_path(), "-o",
               (scratch / "missing" / "out.bin").string()},
              {}, &card);
  EXPECT_EQ(result.err, "Error: No such file or directory\n");
  // The card did hand over its output before the file failed to be created, and both pages were
  // still detached, giving three detaches with the loader's.
  EXPECT_TRUE(model.output_written());
  EXPECT_EQ(detach_requests(), 3u);
  EXPECT_THAT(result_lines(result.out), IsEmpty());
}

TEST_F(RunOutputTest, AnOutputPageTheSystemRefusesIsAnAllocationError) {
  simcard::OutputModel model(card, 10);
  write_inputs(output_application(10));
  // A page of 1125899906842624 bytes, which is 2^50, cannot be allocated, and the run neither
  // attaches nor detaches anything before failing.
  const auto result = run_output({"--page-size", "1125899906842624", "--page-offset", "0"});
  EXPECT_THAT(result.err, ::testing::StartsWith("Error: allocate pinned host buffer: "));
  EXPECT_EQ(detach_requests(), 1u);  // the loader's own
}

}  // namespace
}  // namespace zuv::testing
