/*
 * Tests the memory profile reader against files written from a sample profile, against Cap'n Proto
 * messages built by hand and against hostile byte strings. Each test either reads a written
 * profile back whole, or changes one field before framing and checks the error. The rejection
 * table also fixes which fault is reported when several are present: version before tile numbers,
 * logical tile before physical tile, tile numbers before region texts, and category before name.
 * Hostile inputs must fail as Cap'n Proto errors, and the reader's peak resident growth must stay
 * under 16 MiB.
 */
#include "zuv/package/memory_profile.hpp"

#include <gtest/gtest.h>

#include "package/profile_writers.hpp"
#include "support/memory_use.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package::memory_profile {
namespace {

using testing::framed;
using testing::memory_profile_file;

MemoryProfile read(const std::string& bytes) { return testing::read_file<MemoryProfile>(bytes); }

std::pair<PackageError::Kind, std::string> failure_of(const std::string& bytes) {
  return testing::read_failure<MemoryProfile>(bytes);
}

// The regions cover a text with a quote, an empty text, an absent tensor beside tensor 0,
// live_until at kLiveToEnd and one below it, and overlapping addresses. Tile 65535 is the largest
// number a u16 holds. The third tile repeats the first tile's numbers with no regions, so a round
// trip shows that repeated tiles are kept in place.
MemoryProfile sample_profile() {
  MemoryProfile profile{0x4c000, 0x9c000, {}};
  profile.tiles.push_back({3,
                           17,
                           {{0x4c000, 256, "weights", "a\"b", std::nullopt, 2, kLiveToEnd},
                            {0x4c080, 64, "scratch", "", 0, 0, kLiveToEnd - 1}}});
  profile.tiles.push_back({65535, 3, {{0x4c000, 16, "weights", "overlap", 12, 1, 1}}});
  profile.tiles.push_back({3, 3, {}});  // same numbers again
  return profile;
}

TEST(MemoryProfileReader, ReadsEverythingInFileOrder) {
  const MemoryProfile written = sample_profile();
  // Bytes after the message are ignored, and the read profile must equal the written one.
  const MemoryProfile profile = read(memory_profile_file(written) + "junk");
  EXPECT_EQ(profile, written);
  EXPECT_EQ(profile.tiles[0].regions[0].live_until, kLiveToEnd);
  // A tensor of 0 reads back as present, which is distinct from nullopt.
  EXPECT_EQ(profile.tiles[0].regions[1].tensor, std::optional<std::uint64_t>(0));
}

TEST(MemoryProfileReader, TensorIsPresentExactlyWhenFlagged) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<schema::MemoryProfile>();
  root.setSchemaVersion(1);
  auto regions = root.initTiles(1)[0].initRegions(2);
  // Presence follows the flag alone: tensor 5 without the flag reads as nullopt, while the flag
  // with the default tensor reads as a present 0.
  regions[0].setTensor(5);  // flag false
  regions[1].setHasTensor(true);
  const MemoryProfile profile = read(framed(message));
  EXPECT_EQ(profile.tiles[0].regions[0].tensor, std::nullopt);
  EXPECT_EQ(profile.tiles[0].regions[1].tensor, std::optional<std::uint64_t>(0));
}

TEST(MemoryProfileReader, WithoutTilesKeepsTheRecordedWindow) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<schema::MemoryProfile>();
  root.setSchemaVersion(1);
  root.setMemoryBase(7);
  // The window is kept when there are no tiles, even with the largest 32-bit size.
  root.setMemorySize(0xffffffff);
  EXPECT_EQ(read(framed(message)), (MemoryProfile{7, 0xffffffff, {}}));
}

TEST(MemoryProfileReader, ReadsTheDefaultTilesOfACanonicalFile) {
  // The canonical form writes a list of tiles that are all default as its
  // tag alone.
  const std::string file = testing::canonical_default_tiles_memory_profile(100);
  // At 40 bytes the file holds no per-tile data, yet each of the 100 tiles must read as a default
  // TileMemory.
  ASSERT_EQ(file.size(), 40u);
  EXPECT_EQ(read(file), (MemoryProfile{0, 0, std::vector<TileMemory>(100)}));
}

TEST(MemoryProfileReader, RejectsBadVersionsTileNumbersAndTexts) {
  struct Case {
    const char* name;
    std::uint32_t version;
    std::function<void(schema::MemoryProfile::Builder)> spoil;
    PackageError::Kind kind;
    std::string message;
  };
  const std::string utf8 = "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 0";
  // Cases change the second tile, which starts with tile numbers 65535 and 3 and one region.
  auto tile = [](schema::MemoryProfile::Builder root) { return root.getTiles()[1]; };
  const std::vector<Case> cases = {
      {"version 2", 2, [](auto) {}, PackageError::Kind::Invalid,
       "invalid package: unsupported memory profile schema version 2"},
      {"version 0", 0, [](auto) {}, PackageError::Kind::Invalid,
       "invalid package: unsupported memory profile schema version 0"},
      {"logical tile first", 1,
       [&](auto r) {
         // Both numbers are out of range, and the logical tile must be the one reported.
         tile(r).setLogicalTile(65536);
         tile(r).setPhysicalTile(70000);
       },
       PackageError::Kind::Invalid, "invalid package: logical tile exceeds u16"},
      {"physical tile", 1, [&](auto r) { tile(r).setPhysicalTile(65536); },
       PackageError::Kind::Invalid, "invalid package: physical tile exceeds u16"},
      {"tile number before regions", 1,
       [&](auto r) {
         // The physical tile is set to the largest u32 while a region name is also invalid, and
         // the tile number error wins.
         tile(r).setPhysicalTile(4294967295u);
         tile(r).getRegions()[0].setName(testing::text("\xff"));
       },
       PackageError::Kind::Invalid, "invalid package: physical tile exceeds u16"},
      {"category before name", 1,
       [&](auto r) {
         // "\xc0" fails at index 0 while "a\xff" would fail at index 1, so the index-0 message
         // shows that the category is checked first.
         tile(r).getRegions()[0].setCategory(testing::text("\xc0"));
         tile(r).getRegions()[0].setName(testing::text("a\xff"));
       },
       PackageError::Kind::Utf8, utf8},
      {"name", 1, [&](auto r) { tile(r).getRegions()[0].setName(testing::text("\xff")); },
       PackageError::Kind::Utf8, utf8},
  };
  for (const Case& c : cases) {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<schema::MemoryProfile>();
    // Each case starts from the sample profile written with the case's version, and spoil then
    // changes it before framing.
    testing::fill_memory_profile(root, sample_profile(), c.version);
    c.spoil(root);
    EXPECT_EQ(failure_of(framed(message)), std::make_pair(c.kind, c.message)) << c.name;
  }
}

TEST(MemoryProfileReader, HostileFilesFailAsCapnpErrors) {
  const std::string good = memory_profile_file(sample_profile());
  // Root: 2 data words, 1 pointer, version 1; tiles: 2^28 zero-sized elements.
  const std::string zero_sized =
      testing::raw_message({(2ull << 32) | (1ull << 48), 1, 0, 1 | (7ull << 32), 1ull << 30});
  // The three inputs are the good file cut short by 8 bytes, a root whose tile list declares 2^28
  // zero-sized elements, and the good file with its first 8 bytes replaced.
  for (const std::string& bytes : {good.substr(0, good.size() - 8), zero_sized,
                                   std::string("\0\0\0\0\xff\xff\xff\x7f", 8) + good.substr(8)}) {
    std::pair<PackageError::Kind, std::string> failure;
    // The growth is optional; when it is empty, only the error is checked.
    const auto growth = zuv::testing::peak_resident_growth([&] { failure = failure_of(bytes); });
    const auto& [kind, message] = failure;
    EXPECT_EQ(kind, PackageError::Kind::Capnp) << message;
    // rfind at position 0 returning 0 means that the message starts with the prefix.
    EXPECT_EQ(message.rfind("Cap'n Proto error: ", 0), 0u) << message;
    // Whatever the file declares, the reader holds no more than the file.
    if (growth) {
      EXPECT_LT(*growth, 16 * zuv::testing::kMiB) << message;
    }
  }
}

}  // namespace
}  // namespace zuv::package::memory_profile
