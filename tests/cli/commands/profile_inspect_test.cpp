/*
 * Tests profile-inspect, which reads a serialised ProfileReport and prints one line per operation.
 * Each test builds a report from samples made by sample(), writes it with testing::profile_file,
 * and compares the printed lines. The expected numbers show three rules. For each phase and epoch
 * only the slowest tile counts. Durations wrap in 32 bits while sums do not. Operations print in
 * byte order.
 */
#include "cli/commands/profile_command_fixture.hpp"
#include "package/profile_writers.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::cli {
namespace {

using package::CycleSample;
using package::ProfileReport;
using package::ProfileStep;

// Builds a sample for one operation at one phase and epoch, with its start and end cycle counters.
CycleSample sample(std::string operation, std::uint32_t phase, std::uint32_t epoch,
                   std::uint32_t start, std::uint32_t end) {
  ProfileStep step;
  step.operation = std::move(operation);
  step.phase = phase;
  step.epoch = epoch;
  return {std::move(step), start, end};
}

class ProfileInspectCommand : public ProfileCommandTest {
 protected:
  std::string inspect(const ProfileReport& report) {
    // Each call overwrites profile.bin with the serialised report before running the command.
    return run_command(ProfileInspect{write_file("profile.bin", testing::profile_file(report))});
  }
};

TEST_F(ProfileInspectCommand, SumsTheSlowestTileOfEachPhase) {
  ProfileReport report;
  report.tiles.push_back({4, {sample("mm", 1, 0, 0, 100), sample("mm", 1, 1, 500, 540)}});
  report.tiles.push_back({2, {sample("mm", 1, 0, 1000, 1250), sample("add", 1, 0, 0, 7)}});
  // mm at phase 1, epoch 0 takes 100 cycles on tile 4 and 250 on tile 2, so 250 counts. Epoch 1
  // adds 40, giving phases=2, cycles=290 and maxPhaseCycles=250.
  EXPECT_EQ(inspect(report),
            "operation=add phases=1 cycles=7 maxPhaseCycles=7\n"
            "operation=mm phases=2 cycles=290 maxPhaseCycles=250\n");
}

TEST_F(ProfileInspectCommand, DurationsWrapAndSumsDoNot) {
  ProfileReport report;
  report.tiles.push_back({0,
                          {sample("back", 0, 0, 10, 5), sample("full", 0, 0, 0, 4294967295u),
                           sample("full", 0, 1, 1, 0)}});
  // back runs from 10 to 5, which wraps to 2^32 - 5. full's two phases each last 4294967295 and
  // sum to 8589934590, beyond 32 bits.
  EXPECT_EQ(inspect(report),
            "operation=back phases=1 cycles=4294967291 maxPhaseCycles=4294967291\n"
            "operation=full phases=2 cycles=8589934590 maxPhaseCycles=4294967295\n");
}

TEST_F(ProfileInspectCommand, OperationsPrintInByteOrder) {
  ProfileReport report;
  report.tiles.push_back(
      {0,
       {sample("mul2", 0, 0, 0, 1), sample("\xc3\xa9", 0, 0, 0, 1), sample("add", 0, 0, 0, 1),
        sample("mul", 0, 0, 0, 1), sample("Add", 0, 0, 0, 1), sample("", 0, 0, 0, 1)}});
  // Unsigned byte order: the empty name first, then uppercase before lowercase, a prefix before
  // its longer name, and the name whose first byte is 0xC3 last.
  EXPECT_EQ(inspect(report),
            "operation= phases=1 cycles=1 maxPhaseCycles=1\n"
            "operation=Add phases=1 cycles=1 maxPhaseCycles=1\n"
            "operation=add phases=1 cycles=1 maxPhaseCycles=1\n"
            "operation=mul phases=1 cycles=1 maxPhaseCycles=1\n"
            "operation=mul2 phases=1 cycles=1 maxPhaseCycles=1\n"
            "operation=\xc3\xa9 phases=1 cycles=1 maxPhaseCycles=1\n");
}

TEST_F(ProfileInspectCommand, EmptyProfilePrintsNothing) {
  EXPECT_EQ(inspect(ProfileReport{}), "");
  ProfileReport no_samples;
  // A tile with no samples prints nothing as well.
  no_samples.tiles.push_back({3, {}});
  EXPECT_EQ(inspect(no_samples), "");
}

TEST_F(ProfileInspectCommand, ReadsTheDefaultTilesOfACanonicalFile) {
  // 1,000 tiles without samples in 40 bytes: nothing to print.
  const std::string profile =
      write_file("canonical.bin", testing::canonical_default_tiles_profile(1000));
  EXPECT_EQ(run_command(ProfileInspect{profile}), "");
}

TEST_F(ProfileInspectCommand, FailsWithTheFileOrReaderError) {
  try {
    // A missing file surfaces as SystemError, not PackageError.
    run_command(ProfileInspect{(dir_ / "missing.bin").string()});
    FAIL() << "no error";
  } catch (const SystemError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  // A directory opens, but cannot be read: the reader says so.
  try {
    run_command(ProfileInspect{dir_.path().string()});
    FAIL() << "no error";
  } catch (const package::PackageError& e) {
    EXPECT_EQ(e.message(), "Cap'n Proto error: Is a directory");
  }
  try {
    // profile_file's second argument sets the schema version, and version 3 is refused.
    run_command(ProfileInspect{write_file("v3.bin", testing::profile_file(ProfileReport{}, 3))});
    FAIL() << "no error";
  } catch (const package::PackageError& e) {
    EXPECT_EQ(e.message(), "invalid package: unsupported profile schema version 3");
  }
}

}  // namespace
}  // namespace zuv::cli
