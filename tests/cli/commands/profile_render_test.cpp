/*
 * Drives the profile-render command on profile files written by the test helpers and checks both
 * its summary line and the page it writes. The page must equal render_profile_html applied to the
 * same report. The summary line gives the profile path, the tile count and the output path. The
 * failure tests check two things: a profile that cannot be parsed throws PackageError before any
 * output file exists, and an output that cannot be written throws SystemError with nothing
 * printed.
 */
#include "cli/commands/profile_command_fixture.hpp"
#include "package/profile_writers.hpp"
#include "zuv/cli/profile_report/html.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::cli {
namespace {

using package::ProfileReport;

class ProfileRenderCommand : public ProfileCommandTest {};

// Tiles are listed as 4, 1, 4, out of order and with a repeated number, yet the command reports
// tiles=3, so entries are counted as stored and not merged by tile number. Each tile holds one
// sample whose end_cycle equals its tile number.
ProfileReport three_tiles() {
  ProfileReport report;
  report.clock_hz = 1000000;
  for (std::uint32_t tile : {4u, 1u, 4u}) {
    package::CycleSample sample;
    sample.step.operation = "op";
    sample.end_cycle = tile;
    report.tiles.push_back({tile, {sample}});
  }
  return report;
}

TEST_F(ProfileRenderCommand, WritesThePageAndPrintsItsLine) {
  const std::string profile = write_file("profile.bin", testing::profile_file(three_tiles()));
  // At 1 MiB of 'x' the existing file is far larger than the page, so the exact comparison below
  // fails if the command appends or leaves stale bytes past the new end.
  const std::string output = write_file("report.html", std::string(1 << 20, 'x'));  // replaced
  EXPECT_EQ(run_command(ProfileRender{profile, output}),
            "profile=" + profile + " tiles=3 output=" + output + "\n");
  EXPECT_EQ(read_text(output), render_profile_html(three_tiles()));
}

TEST_F(ProfileRenderCommand, EmptyProfileGivesAPageOfNoTiles) {
  const std::string profile = write_file("empty.bin", testing::profile_file(ProfileReport{}, 1));
  const std::string output = (dir_ / "empty.html").string();
  EXPECT_EQ(run_command(ProfileRender{profile, output}),
            "profile=" + profile + " tiles=0 output=" + output + "\n");
  EXPECT_EQ(read_text(output), render_profile_html(ProfileReport{}));
}

TEST_F(ProfileRenderCommand, RendersTheDefaultTilesOfACanonicalFile) {
  const std::string profile =
      write_file("canonical.bin", testing::canonical_default_tiles_profile(1000));
  const std::string output = (dir_ / "canonical.html").string();
  EXPECT_EQ(run_command(ProfileRender{profile, output}),
            "profile=" + profile + " tiles=1000 output=" + output + "\n");
  // A canonical file of 1000 default tiles must render the same as a report with clock_hz 0 and
  // 1000 value-initialised TileProfile entries.
  EXPECT_EQ(read_text(output),
            render_profile_html(ProfileReport{0, std::vector<package::TileProfile>(1000)}));
}

TEST_F(ProfileRenderCommand, WritesNothingWhenReadingFails) {
  const std::string profile = write_file("bad.bin", "not a message");
  const std::string output = (dir_ / "report.html").string();
  EXPECT_THROW(run_command(ProfileRender{profile, output}), package::PackageError);
  // The profile is parsed before the output is opened, so a parse failure leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(ProfileRenderCommand, FailsWithTheSystemErrorOfTheOutput) {
  const std::string profile = write_file("profile.bin", testing::profile_file(three_tiles()));
  std::ostringstream out;
  try {
    run_command(ProfileRender{profile, (dir_ / "missing" / "report.html").string()}, out);
    FAIL() << "no error";
  } catch (const SystemError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  EXPECT_EQ(out.str(), "");
  // Opening /dev/full succeeds but writing to it fails, so this covers an error at write time
  // rather than at open; the guard skips systems that lack the device.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_THROW(run_command(ProfileRender{profile, "/dev/full"}, out), SystemError);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace zuv::cli
