/*
 * Tests ProfileReport::read against Cap'n Proto profile files built by the test writers. Each test
 * frames a message, reads it back through a stream or a mapped descriptor, and compares either the
 * report or the PackageError kind and message. Expected reports are built from the model and
 * written with fill_profile, so a round trip must return an equal report. Hostile files are read
 * under a resident-memory probe, which bounds what the reader may allocate when a file claims more
 * than it holds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "package/profile_writers.hpp"
#include "support/memory_use.hpp"
#include "zuv/package/package_error.hpp"
#include "zuv/package/profile_report.hpp"

namespace zuv::package {
namespace {

using testing::framed;
using testing::profile_file;
using testing::raw_message;

ProfileReport read(const std::string& bytes) { return testing::read_file<ProfileReport>(bytes); }

// A read that succeeds comes back as Invalid with "no error", so a case that should fail but does
// not shows up as a mismatched pair.
std::pair<PackageError::Kind, std::string> failure_of(const std::string& bytes) {
  return testing::read_failure<ProfileReport>(bytes);
}

ProfileStep step(std::string operation, ProfileStepKind kind, std::string kernel = {},
                 std::vector<ProfileMetadata> metadata = {}) {
  // Index, phase and epoch are fixed, so steps built here differ only in operation, kind, kernel
  // and metadata.
  ProfileStep s;
  s.local_index = 4;
  s.phase = 3;
  s.epoch = 1;
  s.operation = std::move(operation);
  s.kind = kind;
  s.kernel = std::move(kernel);
  s.metadata = std::move(metadata);
  return s;
}

ProfileReport sample_report() {
  ProfileReport report;
  report.clock_hz = 1330000000;
  // One metadata entry has an empty name and a two-byte UTF-8 value, so the round trip covers
  // empty text and non-ASCII bytes.
  const ProfileStep mm = step("mm", ProfileStepKind::Compute, "gemm", {{"m", "1"}, {"", "é"}});
  // The exchange sample starts at cycle 10 and ends at 5; the round trip below shows the reader
  // keeps such a pair exactly as written.
  report.tiles.push_back({9, {{mm, 100, 150}, {step("send", ProfileStepKind::Exchange), 10, 5}}});
  report.tiles.push_back({9, {{mm, 7, 8}}});  // same tile number again
  // A tile with no samples reads back as an empty list.
  report.tiles.push_back({2, {}});
  return report;
}

TEST(ProfileReader, ReadsVersionsOneAndTwoAlikeInFileOrder) {
  const ProfileReport written = sample_report();
  // Both supported versions must give the same report from the same model.
  for (std::uint32_t version : {1u, 2u}) {
    EXPECT_EQ(read(profile_file(written, version)), written) << version;
  }
  // Bytes after the message are not read.
  EXPECT_EQ(read(profile_file(written) + "junk"), written);
}

// A profile file on disk, read through its descriptor (mapped).
ProfileReport read_mapped(const std::string& bytes) {
  // The process id keeps concurrent test processes from writing to one shared file.
  const std::string path =
      ::testing::TempDir() + "zuv_profile_reader_test_" + std::to_string(::getpid());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary) << bytes;
  ProfileReport report = ProfileReport::read(open_for_reading(path.c_str()));
  // The file is removed once the report has been read.
  std::remove(path.c_str());
  return report;
}

// Tiles whose samples are large enough to span many pages.
ProfileReport long_report() {
  ProfileReport report;
  for (std::uint32_t tile = 0; tile < 3; ++tile) {
    TileProfile& t = report.tiles.emplace_back();
    t.physical_tile = tile;
    // There are 3000 samples per tile, and operations repeat over seven names; the end cycle i +
    // tile makes each tile's samples different.
    for (std::uint32_t i = 0; i < 3000; ++i) {
      ProfileStep s = step("op" + std::to_string(i % 7), ProfileStepKind::Compute, "k",
                           {{"i", std::to_string(i)}});
      t.samples.push_back({std::move(s), i, i + tile});
    }
  }
  return report;
}

TEST(ProfileReader, MappedFilesReadAsStreamsDo) {
  const ProfileReport written = long_report();
  EXPECT_EQ(read_mapped(profile_file(written)), written);

  // The pages the reader hands back behind each tile come back from the file
  // when a writer laid later tiles out first.
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<schema::Profile>();
  root.setSchemaVersion(2);
  auto tiles = root.initTiles(3);
  // Tiles are copied in reverse, so tile 2's contents are allocated first in the segment and tile
  // 0's last, while the list keeps them in index order.
  for (int t = 2; t >= 0; --t) {
    ProfileReport one;
    one.tiles.push_back(written.tiles[static_cast<std::size_t>(t)]);
    capnp::MallocMessageBuilder single;
    // Each tile is first built alone in its own message, and that root's only tile is then copied
    // into slot t.
    testing::fill_profile(single.initRoot<schema::Profile>(), one);
    tiles.setWithCaveats(static_cast<unsigned>(t),
                         single.getRoot<schema::Profile>().getTiles()[0].asReader());
  }
  // The reader has to follow pointers rather than layout order to get back the same report.
  EXPECT_EQ(read_mapped(framed(message)), written);
}

TEST(ProfileReader, AbsentPartsReadAsDefaults) {
  capnp::MallocMessageBuilder no_tiles;
  auto root = no_tiles.initRoot<schema::Profile>();
  root.setSchemaVersion(1);
  root.setClockHz(5);
  // A root with no tiles list reads as an empty vector, and the clock rate is kept.
  EXPECT_EQ(read(framed(no_tiles)), (ProfileReport{5, {}}));

  // A sample without a step struct has the default step.
  capnp::MallocMessageBuilder null_step;
  auto profile = null_step.initRoot<schema::Profile>();
  profile.setSchemaVersion(2);
  // initSamples leaves the step pointer null; only the cycles are set.
  auto sample = profile.initTiles(1)[0].initSamples(1)[0];
  sample.setStartCycle(3);
  sample.setEndCycle(4);
  const ProfileReport report = read(framed(null_step));
  ASSERT_EQ(report.tiles.size(), 1u);
  EXPECT_EQ(report.tiles[0].samples, (std::vector<CycleSample>{{ProfileStep{}, 3, 4}}));
  // This pins the kind of the default step, because the equality above holds for whatever
  // ProfileStep{} carries.
  EXPECT_EQ(report.tiles[0].samples[0].step.kind, ProfileStepKind::Exchange);
}

TEST(ProfileReader, ReadsTheDefaultStructsOfCanonicalFiles) {
  // The canonical form writes a list of tiles or samples that are all default
  // as its tag alone: the file stays small however long the list.
  const std::string tiles = testing::canonical_default_tiles_profile(1000);
  // The file is 40 bytes for 1000 default tiles; both the stream path and the mapped path must
  // expand the list from its tag alone.
  ASSERT_EQ(tiles.size(), 40u);
  const ProfileReport default_tiles{0, std::vector<TileProfile>(1000)};
  EXPECT_EQ(read(tiles), default_tiles);
  EXPECT_EQ(read_mapped(tiles), default_tiles);

  capnp::MallocMessageBuilder samples;
  auto root = samples.initRoot<schema::Profile>();
  root.setSchemaVersion(1);
  // The 20000 default samples in one tile are canonicalized, so the sample list is also just its
  // tag.
  root.initTiles(1)[0].initSamples(20000);
  const ProfileReport report = read(testing::canonical_file(samples));
  ASSERT_EQ(report.tiles.size(), 1u);
  EXPECT_EQ(report.tiles[0].samples, std::vector<CycleSample>(20000));
}

TEST(ProfileReader, AListClaimingMoreThanTheTraversalLimitFailsAtOnce) {
  // The 40 bytes of 1,000 default tiles, their list's tag raised to claim
  // 2^29 - 1 tiles.
  std::string claim = testing::canonical_default_tiles_profile(1000);
  const auto tag_word = [&](std::uint64_t tiles) {
    std::string word;
    // Shifting the count left by two puts it in the tag's element-count field, above the two
    // pointer-kind bits, which stay zero as in a struct pointer.
    testing::append_u64(word, tiles << 2);
    return word;
  };
  // The tag is the last word, bytes 32 to 39; checking it before replacing it keeps the splice on
  // the tag.
  ASSERT_EQ(claim.substr(32), tag_word(1000));
  claim.replace(32, 8, tag_word((std::uint64_t{1} << 29) - 1));

  std::pair<PackageError::Kind, std::string> failure;
  // The failure is caught inside the probe, so the measured peak covers only the read.
  const auto growth = zuv::testing::peak_resident_growth([&] { failure = failure_of(claim); });
  EXPECT_EQ(failure,
            std::make_pair(PackageError::Kind::Capnp,
                           std::string("Cap'n Proto error: Exceeded message traversal limit.  "
                                       "See capnp::ReaderOptions.")));
  // growth is empty when the probe cannot measure, and the memory bound is then skipped.
  if (growth) {
    EXPECT_LT(*growth, 16 * zuv::testing::kMiB);
  }
}

TEST(ProfileReader, RejectsOtherSchemaVersions) {
  // 0 and 3 sit on each side of the supported range, and the largest uint32 checks that the number
  // is printed in full.
  for (std::uint32_t version : {0u, 3u, 4294967295u}) {
    EXPECT_EQ(failure_of(profile_file(sample_report(), version)),
              std::make_pair(PackageError::Kind::Invalid,
                             "invalid package: unsupported profile schema version " +
                                 std::to_string(version)));
  }
}

TEST(ProfileReader, ReportsTheFirstBadFieldInReadingOrder) {
  // 0xff is never valid in UTF-8, so the error points at index 1, just after the 'a'.
  const std::string bad = "a\xff";
  const std::string utf8 = "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 1";
  const std::string enum2 =
      "unknown schema enum value: Enum value or union discriminant 2 was not present in the schema.";
  struct Case {
    const char* name;
    std::function<void(schema::ProfileStep::Builder)> spoil;
    PackageError::Kind kind;
    std::string message;
  };
  // Each case spoils fields of the first tile's first sample; the cases that spoil two fields show
  // which one the reader checks first.
  const std::vector<Case> cases = {
      {"kind 2", [](auto s) { s.setKind(static_cast<schema::StepKind>(2)); },
       PackageError::Kind::SchemaEnum, enum2},
      {"operation before kind",
       [&](auto s) {
         s.setOperation(testing::text(bad));
         s.setKind(static_cast<schema::StepKind>(2));
       },
       PackageError::Kind::Utf8, utf8},
      {"kind before kernel",
       [&](auto s) {
         s.setKernel(testing::text(bad));
         // Value 7 fails as well as 2, and its own number appears in the message.
         s.setKind(static_cast<schema::StepKind>(7));
       },
       PackageError::Kind::SchemaEnum,
       "unknown schema enum value: Enum value or union discriminant 7 was not present in the schema."},
      {"kernel", [&](auto s) { s.setKernel(testing::text(bad)); }, PackageError::Kind::Utf8, utf8},
      {"metadata name", [&](auto s) { s.getMetadata()[0].setName(testing::text(bad)); },
       PackageError::Kind::Utf8, utf8},
      {"metadata value", [&](auto s) { s.getMetadata()[0].setValue(testing::text("\xe2\x82")); },
       PackageError::Kind::Utf8, "invalid UTF-8 text: incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<schema::Profile>();
    testing::fill_profile(root, sample_report());
    // The first step is mm, whose metadata has an entry, so getMetadata()[0] exists; "\xe2\x82" is
    // a three-byte lead with only one continuation byte, so it is incomplete from index 0.
    c.spoil(root.getTiles()[0].getSamples()[0].getStep());
    EXPECT_EQ(failure_of(framed(message)), std::make_pair(c.kind, c.message)) << c.name;
  }
}

TEST(ProfileReader, MalformedAndHostileFilesFailAsCapnpErrors) {
  // The cut and spliced variants start from a valid file, so each one fails for a single reason.
  const std::string good = profile_file(sample_report());
  // Root: 2 data words, 1 pointer; version 1; tiles: a composite list.
  const std::uint64_t root = (2ull << 32) | (1ull << 48);
  const std::uint64_t composite_list = 1 | (7ull << 32);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"segment table only", good.substr(0, 8)},
      {"declares 2^31 words", std::string("\0\0\0\0\0\0\0\x80", 8) + good.substr(8)},
      {"declares 512 segments", std::string("\xff\x01\0\0", 4) + good.substr(4)},
      // 2^28 tiles of no size each, in five words.
      {"zero-sized tiles", raw_message({root, 1, 0, composite_list, 1ull << 30})},
      // A tiles pointer to a byte list far beyond the segment.
      {"list out of bounds", raw_message({root, 1, 0, 1 | (2ull << 32) | (1000000ull << 35)})},
      {"far pointer to nowhere", raw_message({root, 1, 0, 2 | (99ull << 3) | (5ull << 32)})},
  };
  for (const Case& c : cases) {
    std::pair<PackageError::Kind, std::string> failure;
    // Growth must stay bounded in every case, including those declaring 2^31 words or 2^28 tiles.
    const auto growth = zuv::testing::peak_resident_growth([&] { failure = failure_of(c.bytes); });
    const auto& [kind, message] = failure;
    EXPECT_EQ(kind, PackageError::Kind::Capnp) << c.name << ": " << message;
    // rfind from position 0 checks that the message starts with the Cap'n Proto prefix; the rest
    // of the text may differ from case to case.
    EXPECT_EQ(message.rfind("Cap'n Proto error: ", 0), 0u) << c.name << ": " << message;
    // Whatever the file declares, the reader holds no more than the file.
    if (growth) {
      EXPECT_LT(*growth, 16 * zuv::testing::kMiB) << c.name;
    }
  }
}

}  // namespace
}  // namespace zuv::package
