/*
 * Tests the memory-inspect command's text output through ProfileCommandTest. Each test serializes
 * a MemoryProfile with memory_profile_file, runs MemoryInspect on the file and compares the exact
 * text: one line per tile, with its regions indented below. Further tests cover tile filtering,
 * the canonical default-tiles file and a schema-version error thrown by the reader.
 */
#include "cli/commands/profile_command_fixture.hpp"
#include "package/profile_writers.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::cli {
namespace {

using package::memory_profile::kLiveToEnd;
using package::memory_profile::MemoryProfile;
using package::memory_profile::MemoryRegion;

class MemoryInspectCommand : public ProfileCommandTest {
 protected:
  // Every call rewrites the same memory.bin, so repeated calls in one test each see only their own
  // profile. Empty tiles means no filter.
  std::string inspect(const MemoryProfile& profile, std::vector<std::uint16_t> tiles = {}) {
    const std::string path = write_file("memory.bin", testing::memory_profile_file(profile));
    return run_command(MemoryInspect{path, std::move(tiles)});
  }
};

TEST_F(MemoryInspectCommand, PrintsEveryTileAndRegion) {
  MemoryProfile profile{0x4c000, 0x9c000, {}};
  // A missing tensor prints "-", kLiveToEnd prints "end", and names are quoted with their quotes
  // escaped. kLiveToEnd - 1 prints as 18446744073709551614 = 2^64 - 2, so kLiveToEnd is the
  // largest 64-bit value.
  profile.tiles.push_back({0,
                           1,
                           {{0x4c000, 256, "weights", "a\"b", std::nullopt, 2, kLiveToEnd},
                            {0x50000, 0, "scratch", "", 0, 0, kLiveToEnd - 1}}});
  profile.tiles.push_back({1, 0, {}});
  EXPECT_EQ(inspect(profile),
            "logicalTile=0 physicalTile=1 regions=2\n"
            "  address=0x4c000 size=256 end=0x4c100 category=weights tensor=- live=2..end "
            "name=\"a\\\"b\"\n"
            "  address=0x50000 size=0 end=0x50000 category=scratch tensor=0 "
            "live=0..18446744073709551614 name=\"\"\n"
            "logicalTile=1 physicalTile=0 regions=0\n");
}

TEST_F(MemoryInspectCommand, RegionEndIsNotCutTo32Bits) {
  // The end is address + size in 64 bits: 0xffffff00 + 0x200 = 0x100000100, and 0xffffffff +
  // 0xffffffff = 0x1fffffffe.
  MemoryProfile profile{0,
                        0,
                        {{7,
                          7,
                          {{0xffffff00u, 0x200, "c", "n", 99, 1, 3},
                           {0xffffffffu, 0xffffffffu, "c", "n", std::nullopt, 0, 0}}}}};
  EXPECT_EQ(
      inspect(profile),
      "logicalTile=7 physicalTile=7 regions=2\n"
      "  address=0xffffff00 size=512 end=0x100000100 category=c tensor=99 live=1..3 name=\"n\"\n"
      "  address=0xffffffff size=4294967295 end=0x1fffffffe category=c tensor=- live=0..0 name=\"n\"\n");
}

TEST_F(MemoryInspectCommand, TileFilterMatchesLogicalOrPhysicalNumbers) {
  MemoryProfile profile;
  for (auto [logical, physical] : {std::pair{3, 9}, {5, 6}, {8, 3}, {3, 3}}) {
    profile.tiles.push_back(
        {static_cast<std::uint16_t>(logical), static_cast<std::uint16_t>(physical), {}});
  }
  // A tile matches when its logical or physical number is listed. Output keeps file order, so tile
  // 8/3 sits between the two logical 3s.
  EXPECT_EQ(inspect(profile, {3}),
            "logicalTile=3 physicalTile=9 regions=0\n"
            "logicalTile=8 physicalTile=3 regions=0\n"
            "logicalTile=3 physicalTile=3 regions=0\n");
  // A filter value listed twice (6) prints its tile only once.
  EXPECT_EQ(inspect(profile, {6, 3, 6}),
            "logicalTile=3 physicalTile=9 regions=0\n"
            "logicalTile=5 physicalTile=6 regions=0\n"
            "logicalTile=8 physicalTile=3 regions=0\n"
            "logicalTile=3 physicalTile=3 regions=0\n");
  // A filter that matches nothing and a profile with no tiles both print nothing.
  EXPECT_EQ(inspect(profile, {65535}), "");
  EXPECT_EQ(inspect(MemoryProfile{}), "");
}

TEST_F(MemoryInspectCommand, PrintsTheDefaultTilesOfACanonicalFile) {
  const std::string path =
      write_file("canonical.bin", testing::canonical_default_tiles_memory_profile(100));
  std::string lines;
  // All 100 default tiles print as logical 0, physical 0, so the filter {0} keeps every one of
  // them.
  for (int tile = 0; tile < 100; ++tile) lines += "logicalTile=0 physicalTile=0 regions=0\n";
  EXPECT_EQ(run_command(MemoryInspect{path, {}}), lines);
  EXPECT_EQ(run_command(MemoryInspect{path, {0}}), lines);
}

TEST_F(MemoryInspectCommand, FailsWithTheReaderError) {
  try {
    // Schema version 2 is rejected as a PackageError that propagates out of run_command; FAIL
    // marks a run that returns instead of throwing.
    run_command(
        MemoryInspect{write_file("bad.bin", testing::memory_profile_file(MemoryProfile{}, 2)), {}});
    FAIL() << "no error";
  } catch (const package::PackageError& e) {
    EXPECT_EQ(e.message(), "invalid package: unsupported memory profile schema version 2");
  }
}

}  // namespace
}  // namespace zuv::cli
