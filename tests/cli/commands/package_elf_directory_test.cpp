/*
 * Tests the package-elf-directory subcommand on a suite-wide directory of 1,472 generated tile ELF
 * files, both in-process and through the command line. tile_elf builds each file from its tile
 * number. The expected package can therefore be recomputed from the same functions: kept segments,
 * blob sharing, entry points and extracted images. Tests that rewrite a tile file put it back with
 * restore_tile, so later tests see the same set. The failure table also checks whether the output
 * file ends up absent or emptied.
 */
#include <filesystem>
#include <functional>
#include <memory>

#include "cli/commands/package_fixture.hpp"
#include "support/elf_writer.hpp"
#include "support/run_cli.hpp"
#include "zuv/elf/elf_file.hpp"

namespace zuv::cli {
namespace {

using zuv::testing::ElfWriter;
using zuv::testing::ElfWriterSegment;

// One file per tile is written, t_0.elf to t_1471.elf, and every successful run expects
// tiles=1472.
constexpr std::uint32_t kTiles = 1472;
// Twelve bytes with two uses: the kept code segment of every tile, and the data of every tile with
// tile % 4 == 3. That second use makes those data segments share the code's blob.
const std::vector<std::uint8_t> kCode = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                                         0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};

// Data of a tile: four kinds, the fourth equal to the code.
std::vector<std::uint8_t> tile_data(std::uint32_t tile) {
  // Four contents in turn: tile % 4 of 0, 1 and 2 give eight bytes of 0xD0, 0xD1 and 0xD2, and 3
  // gives kCode. For example, tile 5 gets eight 0xD1 bytes. Only the first three add blobs, hence
  // uniqueBlobs=4.
  if (tile % 4 == 3) return kCode;
  return std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(0xD0 + tile % 4));
}

// A tile's program: code at 0x4C010, data at 0x60000, and three segments that
// are not kept: one starting 4 bytes below 0x4C010, one with no file bytes,
// and one that is not loadable.
ElfWriter tile_elf(std::uint32_t tile) {
  ElfWriter writer;
  // Odd tiles are 64-bit ELF files and even tiles 32-bit, so both classes go through the reader.
  writer.elf64 = tile % 2 == 1;
  writer.file_type = 2;  // ET_EXEC
  // The entry cycles over three values; tile 1471 has 1471 % 3 = 1, giving 0x4C014.
  writer.entry = 0x4C010 + 4 * (tile % 3);
  writer.add_segment({.vaddr = 0x4C00C, .memsz = 0x20, .data = {1, 2, 3, 4, 5, 6, 7, 8}});
  writer.add_segment({.vaddr = 0x4C010, .memsz = 0x100, .data = kCode});
  writer.add_segment({.vaddr = 0x70000, .memsz = 0x1000});
  writer.add_segment({.type = 4, .vaddr = 0x80000, .data = {1, 2, 3, 4}});  // PT_NOTE
  // Only this data segment and the one at 0x4C010 appear in the expected tile images.
  writer.add_segment({.vaddr = 0x60000, .data = tile_data(tile)});
  return writer;
}

// The 1,472 files are written once for the suite; a test that changes one
// puts the original back.
class PackageElfDirectoryCommand : public testing::PackageCommandTest {
 protected:
  // Runs once before the suite's tests; tiles_ is static, so the files outlive each fixture
  // instance.
  static void SetUpTestSuite() {
    tiles_ = std::make_unique<zuv::testing::ScratchDir>();
    for (std::uint32_t tile = 0; tile < kTiles; ++tile) write_tile(tile, tile_elf(tile).build());
  }
  // Resetting the pointer destroys the scratch directory that holds the tile files.
  static void TearDownTestSuite() { tiles_.reset(); }

  static std::string tile_path(std::uint32_t tile) {
    return (*tiles_ / ("t_" + std::to_string(tile) + ".elf")).string();
  }
  static void write_tile(std::uint32_t tile, const std::vector<std::uint8_t>& bytes) {
    write_file(tile_path(tile), bytes);
  }
  // Rebuilds the bytes from tile_elf, so the restored file equals the one written in
  // SetUpTestSuite.
  static void restore_tile(std::uint32_t tile) { write_tile(tile, tile_elf(tile).build()); }

  // The trailing 1 is the external sync count, which the command prints as externalSyncs=1 and
  // stores in the entry point.
  PackageElfDirectory args() const { return {tiles_->path().string(), path("out.zuvpkg"), 1}; }

  static inline std::unique_ptr<zuv::testing::ScratchDir> tiles_;
};

TEST_F(PackageElfDirectoryCommand, BuildsOneTileImagePerFileOverDistinctBlobs) {
  // Four blobs: the code, plus the eight-byte data of tiles with tile % 4 of 0, 1 and 2.
  EXPECT_EQ(run_command(args()),
            "tiles=1472 uniqueBlobs=4 externalSyncs=1 output=" + path("out.zuvpkg") + "\n");

  const package::Application app = read_package_file(path("out.zuvpkg"));
  ASSERT_EQ(app.tiles.size(), kTiles);
  // Blobs in order of first appearance: the code, then the data of tiles 0..2.
  EXPECT_EQ(app.blobs[0].bytes, kCode);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(app.blobs[1 + i].bytes, tile_data(i));
  for (std::uint32_t tile : {0u, 1u, 2u, 3u, 1471u}) {
    const package::TileImage& image = app.tiles[tile];
    EXPECT_EQ(image.physical_tile, tile);
    EXPECT_EQ(image.entry_point, 0x4C010 + 4 * (tile % 3));
    EXPECT_EQ(image.command_address, 0u);
    EXPECT_EQ(image.diagnostic_address, 0u);
    // Tile 3's data is kCode, so it reuses blob 0; tile 2 uses blob 1 + 2 = 3.
    const std::uint64_t data_blob = tile % 4 == 3 ? 0 : 1 + tile % 4;
    const auto data_size = static_cast<std::uint32_t>(tile_data(tile).size());
    EXPECT_EQ(image.segments,
              (std::vector<package::Segment>{{0x4C010, 0x100, 0, 0, 12, 7},
                                             {0x60000, data_size, data_blob, 0, data_size, 7}}))
        << tile;
  }
  // The single entry point carries the external sync count as its last field.
  EXPECT_EQ(app.entry_points, (std::vector<package::EntryPoint>{{"elf-directory", 0, 1}}));
  EXPECT_EQ(app.host_exchange, package::HostExchange{});

  // uncompressedBytes=36 is the sum of the four distinct blobs: 12 + 8 + 8 + 8.
  EXPECT_EQ(run_command(PackageInspect{path("out.zuvpkg")}),
            "compiler=0.1.0 tiles=1472 blobs=4 uncompressedBytes=36 inputs=0 outputs=0 weights=0 "
            "entries=1 configWrites=0\n");
  const std::string extracted = path("tile5.bin");
  EXPECT_EQ(run_command(PackageExtractTile{path("out.zuvpkg"), 5, extracted}),
            "physicalTile=5 bytes=81912 output=" + extracted + "\n");
  // The image runs from the lowest kept address to the end of the highest, with gaps zero-filled.
  // Tile 5's data is eight bytes, so 0x60008 - 0x4C010 = 81912 bytes, matching the reported size.
  std::vector<std::uint8_t> expected(0x60008 - 0x4C010, 0);
  std::copy(kCode.begin(), kCode.end(), expected.begin());
  const auto data = tile_data(5);
  std::copy(data.begin(), data.end(), expected.begin() + (0x60000 - 0x4C010));
  EXPECT_EQ(read_bytes(extracted), expected);
}

TEST_F(PackageElfDirectoryCommand, RunsFromTheCommandLine) {
  using zuv::testing::result_lines;
  using zuv::testing::run_cli;
  const std::string out = path("out.zuvpkg");
  auto result = run_cli({"package-elf-directory", tiles_->path().string(), "-o", out});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result_lines(result.out),
            std::vector<std::string>{"tiles=1472 uniqueBlobs=4 externalSyncs=1 output=" + out});

  result = run_cli({"package-inspect", out});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result_lines(result.out),
            std::vector<std::string>{
                "compiler=0.1.0 tiles=1472 blobs=4 uncompressedBytes=36 inputs=0 outputs=0 "
                "weights=0 entries=1 configWrites=0"});

  const std::string image = path("tile1471.bin");
  result = run_cli({"package-extract-tile", out, "1471", "--output", image});
  ASSERT_EQ(result.status, 0) << result.err;
  // Tile 1471 holds the code twice: at 0x4C010 and as its data at 0x60000.
  EXPECT_EQ(result_lines(result.out),
            std::vector<std::string>{"physicalTile=1471 bytes=81916 output=" + image});
  // Tile 1471's data is twelve bytes, so its image ends at 0x6000C, and 0x6000C - 0x4C010 = 81916.
  const std::vector<std::uint8_t> bytes = read_bytes(image);
  ASSERT_EQ(bytes.size(), 81916u);
  EXPECT_TRUE(std::equal(kCode.begin(), kCode.end(), bytes.begin()));
  const auto data = tile_data(1471);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + (0x60000 - 0x4C010)));

  // The input directory does not exist, so the command fails whatever --external-syncs says, and
  // it must not create the output.
  result = run_cli({"package-elf-directory", path("missing"), "-o", path("other.zuvpkg"),
                    "--external-syncs", "2"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(path("other.zuvpkg")));
}

TEST_F(PackageElfDirectoryCommand, KeepsTheExternalSyncCountAndEmptyTiles) {
  // An executable with an entry point but no segments, written over tile 8.
  ElfWriter empty;
  empty.file_type = 2;
  empty.entry = 0x4C000;
  write_tile(8, empty.build());
  PackageElfDirectory a = args();
  a.external_syncs = 3;
  // Emptying tile 8 leaves uniqueBlobs unchanged, because tiles 0, 4 and the others with tile % 4
  // == 0 still supply that eight-byte blob.
  EXPECT_EQ(run_command(a),
            "tiles=1472 uniqueBlobs=4 externalSyncs=3 output=" + path("out.zuvpkg") + "\n");
  const package::Application app = read_package_file(path("out.zuvpkg"));
  // The empty tile is still packaged with no segments; only extracting it fails.
  EXPECT_TRUE(app.tiles[8].segments.empty());
  EXPECT_EQ(app.entry_points, (std::vector<package::EntryPoint>{{"elf-directory", 0, 3}}));
  EXPECT_EQ(failure_of(PackageExtractTile{path("out.zuvpkg"), 8, path("tile8.bin")}),
            "invalid package: tile has no loadable segments");
  EXPECT_FALSE(std::filesystem::exists(path("tile8.bin")));
  // Puts tile 8 back for later tests; EXPECT failures above do not end the test, so they do not
  // skip this.
  restore_tile(8);
}

// Returns the ELF reader's own message for bytes it rejects, or "parsed". The table's expected
// text thus follows the reader rather than a copy of its wording.
std::string reader_message(const std::vector<std::uint8_t>& bytes) {
  try {
    elf::ElfFile::parse(bytes);
  } catch (const elf::ElfReadError& e) {
    return e.message();
  }
  return "parsed";
}

// Tile 0's program plus one extra segment; elf64 is needed for addresses above 32 bits.
ElfWriter with_segment(ElfWriterSegment segment, bool elf64 = false) {
  ElfWriter writer = tile_elf(0);
  writer.elf64 = elf64;
  writer.add_segment(std::move(segment));
  return writer;
}

TEST_F(PackageElfDirectoryCommand, FailuresAndTheOutputFile) {
  // None: no output file may exist after the failure. Empty: a file that held old contents must be
  // left at zero bytes.
  enum class Output { None, Empty };
  struct Case {
    const char* name;
    std::uint32_t tile;
    std::vector<std::uint8_t> file;  // empty: the file is removed
    std::string message;
    Output output;
  };
  const std::vector<std::uint8_t> not_elf = {'n', 'o', 't', ' ', 'e', 'l', 'f'};
  ElfWriter outside = tile_elf(0);
  // Claims far more file bytes than the built file holds, so the reader rejects it.
  outside.add_segment({.vaddr = 0x50000, .data = {1, 2, 3, 4}, .filesz_override = 0x100000});
  // Address cases: 0x10004C010 needs more than 32 bits, and 0x4C010 + 0xFFFFFFFF ends past 2^32.
  // Five bytes at 0xE7FFC are refused as outside the tile memory. 0x4C100 lies inside the code
  // segment from 0x4C010 to 0x4C110. Reader and 32-bit failures leave no output; the last two
  // leave it emptied.
  const Case cases[] = {
      {"file missing", 5, {}, "No such file or directory", Output::None},
      {"not an ELF file", 7, not_elf, reader_message(not_elf), Output::None},
      {"segment outside the file", 7, outside.build(), reader_message(outside.build()),
       Output::None},
      {"address beyond 32 bits", 9, with_segment({.vaddr = 0x10004C010, .data = {1}}, true).build(),
       "segment of tile 9 at 0x10004c010 with memory size 0x1 does not fit 32-bit tile addresses",
       Output::None},
      {"end beyond 32 bits", 9,
       with_segment({.vaddr = 0x4C010, .memsz = 0xFFFFFFFF, .data = {1}}).build(),
       "segment of tile 9 at 0x4c010 with memory size 0xffffffff does not fit 32-bit tile addresses",
       Output::None},
      {"segment past the tile memory", 9,
       with_segment({.vaddr = 0xE7FFC, .data = {1, 2, 3, 4, 5}}).build(),
       "invalid package: invalid segment on tile 9", Output::Empty},
      {"overlapping segments", 9, with_segment({.vaddr = 0x4C100, .data = {1}}).build(),
       "invalid package: overlapping segments on tile 9", Output::Empty},
  };
  // Guards the case above: if the reader accepted that file, its expected message would be
  // "parsed".
  ASSERT_NE(reader_message(outside.build()), "parsed");
  for (const Case& c : cases) {
    // Clears the previous case's output, so a leftover file cannot decide a None case.
    std::filesystem::remove(path("out.zuvpkg"));
    if (c.output == Output::Empty) write_file(path("out.zuvpkg"), std::string("old contents"));
    if (c.file.empty()) {
      std::filesystem::remove(tile_path(c.tile));
    } else {
      write_tile(c.tile, c.file);
    }
    EXPECT_EQ(failure_of(args()), c.message) << c.name;
    if (c.output == Output::None) {
      EXPECT_FALSE(std::filesystem::exists(path("out.zuvpkg"))) << c.name;
    } else {
      EXPECT_EQ(std::filesystem::file_size(path("out.zuvpkg")), 0u) << c.name;
    }
    // Restores the changed or removed tile file before the next case.
    restore_tile(c.tile);
  }
}

TEST_F(PackageElfDirectoryCommand, AFullDeviceFailsTheWrite) {
  PackageElfDirectory a = args();
  // /dev/full opens, but every write fails for lack of space, so the failure comes from the
  // package writer.
  a.output = "/dev/full";
  // failure_of joins the writer's message and its system cause with " / ".
  EXPECT_EQ(failure_of(a), "Cap'n Proto error: No space left on device / No space left on device");
}

}  // namespace
}  // namespace zuv::cli
