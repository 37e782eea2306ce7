/*
 * Builds legacy ZUVIMG files with ZuvimgWriter and checks what import_zuvimg makes of them. A file
 * holds a 40-byte header, 16-byte tile records, a checksummed template and per-tile patch lists.
 * The import must give one single-segment tile image per tile, and identical images must share one
 * blob. Many tests read the result back through write_package and read_package. Malformed files
 * must fail as PackageError of kind Invalid, carrying the message of the first fault. crc32 and
 * the bounds-checked little-endian readers are tested on their own.
 */
#include "zuv/package/legacy_image.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string_view>

#include "support/little_endian.hpp"
#include "support/log_capture.hpp"
#include "support/memory_use.hpp"
#include "support/zuvimg_writer.hpp"
#include "zuv/package/crc32.hpp"
#include "zuv/package/package_error.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::package {
namespace {

using zuv::testing::put_u32;
using zuv::testing::ZuvimgPatch;
using zuv::testing::ZuvimgTile;
using zuv::testing::ZuvimgWriter;

Bytes counting_bytes(std::size_t size) {
  Bytes bytes(size);
  // Byte i is i*7+1 modulo 256, so bytes 0 and 1 are 1 and 8, and neighbouring bytes always
  // differ.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

// Three tiles over a 16-byte template: tile 0 patched twice, tile 1 as the
// template, tile 2 with one patch.
ZuvimgWriter three_tiles() {
  ZuvimgWriter writer;
  // The entry point lies 0x40 into the image, which the import places at 0x4C000.
  writer.entry_point = 0x4C040;
  writer.image_template = counting_bytes(16);
  writer.tiles = {ZuvimgTile{{ZuvimgPatch{0, {0xAA, 0xBB}}, ZuvimgPatch{12, {1, 2, 3, 4}}}},
                  ZuvimgTile{}, ZuvimgTile{{ZuvimgPatch{5, {9}}}}};
  return writer;
}

// The imported application as its package reads back: the import keeps only
// the blobs' encoded forms, which the writer copies as they are.
Application imported(const Bytes& file) {
  std::stringstream package;
  // The round trip gives decoded blobs, so blob bytes and tile_image can be compared directly.
  write_package(import_zuvimg(file), package);
  return read_package(package);
}

std::string import_error(const Bytes& bytes) {
  try {
    import_zuvimg(bytes);
  } catch (const PackageError& e) {
    // Every import failure must be of kind Invalid; a successful import yields the word imported
    // instead of a message.
    EXPECT_EQ(e.kind(), PackageError::Kind::Invalid);
    return e.message();
  }
  return "imported";
}

TEST(Crc32, IsTheIeeeChecksum) {
  // An empty range must checksum to 0.
  EXPECT_EQ(crc32({}), 0u);
  const std::string_view check = "123456789";
  EXPECT_EQ(crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}),
            0xCBF43926u);
}

TEST(LegacyImport, BuildsOneTileImagePerTileWithTheirImages) {
  const ZuvimgWriter writer = three_tiles();
  const Application app = imported(writer.build());

  EXPECT_EQ(app.compiler_version, "0.1.0");
  ASSERT_EQ(app.tiles.size(), 3u);
  ASSERT_EQ(app.blobs.size(), 3u);
  // The three images all differ, so blob t holds tile t's image.
  for (std::uint32_t t = 0; t < 3; ++t) {
    const TileImage& tile = app.tiles[t];
    EXPECT_EQ(tile.physical_tile, t);
    EXPECT_EQ(tile.entry_point, 0x4C040u);
    EXPECT_EQ(tile.command_address, 0u);
    EXPECT_EQ(tile.diagnostic_address, 0u);
    ASSERT_EQ(tile.segments.size(), 1u);
    // Each tile has one segment: the whole 16-byte image, taken from its own blob.
    EXPECT_EQ(tile.segments[0], (Segment{0x4C000, 16, t, 0, 16, 7}));  // blobs in tile order
    // The image rebuilt from the package must match the patched template the writer describes for
    // that tile.
    EXPECT_EQ(app.tile_image(t), writer.tile_image(t));
  }
  EXPECT_TRUE(app.inputs.empty() && app.outputs.empty() && app.weights.empty());
  EXPECT_EQ(app.host_exchange, HostExchange{});
  EXPECT_TRUE(app.entry_points.empty() && app.device_config_writes.empty());
}

TEST(LegacyImport, WritesThePackageOfItsImagesKeptWhole) {
  ZuvimgWriter writer = three_tiles();
  // Tiles 0 and 2 now have the same image, so the blobs should be 0, 1 and 0 in tile order.
  writer.tiles[2] = writer.tiles[0];             // a shared image, stored once
  writer.image_template = counting_bytes(4096);  // compressible: stored as zstd frames
  const Bytes file = writer.build();
  Application whole;
  for (std::uint32_t t = 0; t < 3; ++t) {
    // add_blob deduplicates, so tile 2 gets blob 0, just as the import should give it.
    const std::size_t blob = whole.add_blob(writer.tile_image(t));
    whole.tiles.push_back(
        TileImage{t, writer.entry_point, 0, 0, {Segment{0x4C000, 4096, blob, 0, 4096, 7}}});
  }
  std::ostringstream from_import, from_images;
  write_package(import_zuvimg(file), from_import);
  write_package(whole, from_images);
  // Equal package bytes prove that the import stores the same blobs, in the same order and
  // encoding, as adding the whole images directly.
  EXPECT_EQ(from_import.str(), from_images.str());
}

TEST(LegacyImport, EqualImagesShareOneBlob) {
  ZuvimgWriter writer;
  writer.image_template = counting_bytes(32);
  const ZuvimgPatch same{4, {0x55, 0x66}};
  // Tiles 0 and 2 share a stored list; tile 1 reaches the same image through
  // a list of its own; tile 3 rewrites template bytes with themselves.
  writer.tiles = {ZuvimgTile{{same}}, ZuvimgTile{{ZuvimgPatch{4, {0x55}}, ZuvimgPatch{5, {0x66}}}},
                  ZuvimgTile{{same}}, ZuvimgTile{{ZuvimgPatch{0, {1, 8}}}}};
  // Tile 3 writes 1 and 8 at offsets 0 and 1, which counting_bytes already holds there. So its
  // image is the template itself and becomes the second blob.
  const Application app = imported(writer.build());
  ASSERT_EQ(app.blobs.size(), 2u);
  const std::uint64_t blobs[] = {0, 0, 0, 1};
  // Blob sharing follows the patched bytes, not the patch lists: tiles 0 to 2 all use blob 0.
  for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(app.tiles[t].segments[0].blob, blobs[t]) << t;
  EXPECT_EQ(app.blobs[1].bytes, writer.image_template);
}

TEST(LegacyImport, LogsTheTileAndBlobCounts) {
  ZuvimgWriter writer = three_tiles();
  // Sharing tile 0's list leaves two distinct images among three tiles, and the log line must
  // report both counts.
  writer.tiles[2] = writer.tiles[0];
  zuv::testing::LogCapture log("info");
  import_zuvimg(writer.build());
  EXPECT_NE(log.text().find("imported legacy ZUVIMG tile_count=3 blobs=2"), std::string::npos)
      << log.text();
}

TEST(LegacyImport, EmptyPatchListKeepsTheTemplate) {
  ZuvimgWriter writer;
  writer.image_template = counting_bytes(8);
  writer.tiles = {ZuvimgTile{}};
  Bytes bytes = writer.build();
  // Any offset up to the file length will do for an empty list.
  const std::uint32_t end = static_cast<std::uint32_t>(bytes.size());
  // Tile 0's record starts at byte 40 and begins with the list offset. Here it is set to the
  // file's end, where no bytes of list remain.
  put_u32(bytes, 40, end);
  const Application app = imported(bytes);
  ASSERT_EQ(app.blobs.size(), 1u);
  EXPECT_EQ(app.blobs[0].bytes, writer.image_template);
}

TEST(LegacyImport, PatchesMayReachTheImageEnd) {
  ZuvimgWriter writer;
  writer.image_template = counting_bytes(16);
  // An empty patch at offset 16 and a 3-byte patch ending at 16 both stop exactly at the image
  // end, which is allowed. The error cases refuse an offset of 17 and an end of 17.
  writer.tiles = {ZuvimgTile{{ZuvimgPatch{16, {}}, ZuvimgPatch{13, {7, 7, 7}}}}};
  const Application app = imported(writer.build());
  EXPECT_EQ(app.tile_image(0), writer.tile_image(0));
}

TEST(LegacyImport, ImageMayFillTheTileMemoryWindow) {
  ZuvimgWriter writer;
  // An image of exactly kTileMemorySize bytes fits the window, and patching its last byte stays in
  // range.
  writer.image_template = Bytes(kTileMemorySize, 0x11);
  writer.tiles = {ZuvimgTile{{ZuvimgPatch{kTileMemorySize - 1, {0x22}}}}};
  EXPECT_EQ(import_error(writer.build()), "imported");
  // One more byte makes the single segment larger than the window, so validation refuses tile 0.
  writer.image_template.push_back(0x11);
  EXPECT_EQ(import_error(writer.build()), "invalid package: invalid segment on tile 0");
}

TEST(LegacyImport, ImagesThatValidationWillRefuseAreNotKept) {
  // A 1 MiB template, larger than the tile memory window, and 128 tiles with
  // an image of their own: 128 MiB of images for a file of 1 MiB.
  constexpr std::uint32_t kTiles = 128;
  ZuvimgWriter writer;
  writer.image_template = Bytes(zuv::testing::kMiB, 0x11);
  for (std::uint32_t tile = 0; tile < kTiles; ++tile) {
    writer.tiles.push_back(ZuvimgTile{{ZuvimgPatch{tile, {0x22}}}});
  }
  const Bytes bytes = writer.build();
  std::string message;
  // peak_resident_growth gives the rise in resident memory during the import, or no value where it
  // cannot measure.
  const auto growth = zuv::testing::peak_resident_growth([&] { message = import_error(bytes); });
  EXPECT_EQ(message, "invalid package: invalid segment on tile 0");
  // Each image is still made and checked, but dropped before the next.
  if (growth && !zuv::testing::kFreedMemoryStaysResident) {
    EXPECT_LT(*growth, 16 * zuv::testing::kMiB);
  }
}

// One malformed file. change_writer alters the writer before it builds the file, change_bytes
// edits the built bytes, and expected is the message after the common prefix.
struct ErrorCase {
  const char* name;
  std::function<void(ZuvimgWriter&)> change_writer;
  std::function<void(Bytes&)> change_bytes;
  const char* expected;  // after "invalid package: "
};

// Tile records follow the 40-byte header at 16 bytes each, so with three tiles record(3) is where
// the template begins.
constexpr std::size_t record(std::size_t tile) { return 40 + 16 * tile; }
void no_change(ZuvimgWriter&) {}
void no_bytes_change(Bytes&) {}

const ErrorCase kErrorCases[] = {
    {"shorter than a header", no_change, [](Bytes& b) { b.resize(39); },
     "invalid legacy ZUVIMG header"},
    {"wrong magic", no_change, [](Bytes& b) { b[6] = '2'; }, "invalid legacy ZUVIMG header"},
    {"magic without its zero byte", no_change, [](Bytes& b) { b[7] = ' '; },
     "invalid legacy ZUVIMG header"},
    {"version 2", [](ZuvimgWriter& w) { w.version = 2; }, no_bytes_change,
     "invalid legacy ZUVIMG header"},
    {"no tiles", [](ZuvimgWriter& w) { w.tile_count_override = 0; }, no_bytes_change,
     "invalid legacy ZUVIMG dimensions"},
    {"empty image", [](ZuvimgWriter& w) { w.image_size_override = 0; }, no_bytes_change,
     "invalid legacy ZUVIMG dimensions"},
    {"template tile equal to the tile count", [](ZuvimgWriter& w) { w.template_tile = 3; },
     no_bytes_change, "invalid legacy ZUVIMG dimensions"},
    {"reserved word 1", [](ZuvimgWriter& w) { w.reserved = 1; }, no_bytes_change,
     "invalid legacy ZUVIMG dimensions"},
    {"header alone with one tile",
     [](ZuvimgWriter& w) {
       // Cutting the file at 40 bytes leaves the header and nothing after it.
       w.image_template = {1, 2, 3, 4};
       w.tiles = {ZuvimgTile{}};
     },
     [](Bytes& b) { b.resize(40); }, "truncated legacy ZUVIMG template"},
    {"template one byte short", no_change, [](Bytes& b) { b.resize(record(3) + 15); },
     "truncated legacy ZUVIMG template"},
    {"template checksum", [](ZuvimgWriter& w) { w.template_crc_override = 1; }, no_bytes_change,
     "legacy ZUVIMG template checksum"},
    {"patch list past the file end",
     [](ZuvimgWriter& w) { w.tiles[2].patch_offset_override = 1000; }, no_bytes_change,
     "legacy ZUVIMG patch extent"},
    {"patch list offset in the high half",
     [](ZuvimgWriter& w) { w.tiles[2].patch_offset_override = 1ull << 32; }, no_bytes_change,
     "legacy ZUVIMG patch extent"},
    {"patch list end overflows",
     [](ZuvimgWriter& w) {
       // An offset of ~0 plus a size of 1 wraps to 0 in 64 bits, and that wrap must still fail the
       // extent check.
       w.tiles[2].patch_offset_override = ~0ull;
       w.tiles[2].patch_size_override = 1;
     },
     no_bytes_change, "legacy ZUVIMG patch extent"},
    {"entry header cut by the file end", no_change,
     [](Bytes& b) {
       // Tile 2's list starts 4 bytes before the file end and claims 4 bytes, so the list fits but
       // a patch entry's header does not.
       put_u32(b, record(2), static_cast<std::uint32_t>(b.size() - 4));
       put_u32(b, record(2) + 8, 4);
     },
     "truncated legacy ZUVIMG"},
    {"entry header cut by the list end",
     [](ZuvimgWriter& w) { w.tiles[2].patch_size_override = 4; }, no_bytes_change,
     "legacy ZUVIMG patch data"},
    {"entry data one byte past the list",
     [](ZuvimgWriter& w) { w.tiles[0].patch_size_override = 21; }, no_bytes_change,
     "legacy ZUVIMG patch data"},
    {"entry one byte past the image",
     [](ZuvimgWriter& w) {
       // Offset 13 plus 4 bytes ends at 17, one past the 16-byte template.
       w.tiles[2].patches = {ZuvimgPatch{13, {1, 2, 3, 4}}};
     },
     no_bytes_change, "legacy ZUVIMG patch range"},
    {"entry offset past the image",
     [](ZuvimgWriter& w) {
       // An empty patch at 17 starts past the end, unlike the accepted one at 16.
       w.tiles[2].patches = {ZuvimgPatch{17, {}}};
     },
     no_bytes_change, "legacy ZUVIMG patch range"},
    {"entry end overflows",
     [](ZuvimgWriter& w) {
       // 0xFFFFFFFF plus 1 byte wraps a 32-bit end to 0, which must still count as out of range.
       w.tiles[2].patches = {ZuvimgPatch{0xFFFFFFFF, {1}}};
     },
     no_bytes_change, "legacy ZUVIMG patch range"},
    {"tile checksum after good tiles", [](ZuvimgWriter& w) { w.tiles[2].crc_override = 5; },
     no_bytes_change, "legacy ZUVIMG tile 2 checksum"},
    {"checksum of a tile sharing an earlier list",
     [](ZuvimgWriter& w) {
       // A tile that reuses another tile's list is still checked against its own checksum.
       w.tiles[1] = w.tiles[0];
       w.tiles[1].crc_override = 5;
     },
     no_bytes_change, "legacy ZUVIMG tile 1 checksum"},
    {"first bad tile is reported",
     [](ZuvimgWriter& w) {
       // Tiles are checked in order, so tile 1's checksum fault is reported instead of tile 2's
       // range fault.
       w.tiles[1].crc_override = 5;
       w.tiles[2].patches = {ZuvimgPatch{17, {}}};
     },
     no_bytes_change, "legacy ZUVIMG tile 1 checksum"},
    {"image outside the tile memory window",
     [](ZuvimgWriter& w) { w.linked_base_address = 0x4BFF0; }, no_bytes_change,
     "invalid segment on tile 0"},
    {"image end beyond 32 bits", [](ZuvimgWriter& w) { w.linked_base_address = 0xFFFFFFF8; },
     no_bytes_change, "segment address overflow"},
    {"tile checksum before an image outside the window",
     [](ZuvimgWriter& w) {
       // Checksums are reported before segment faults: tile 2's bad checksum is the error even
       // though the image base also lies outside the window.
       w.linked_base_address = 0x4BFF0;
       w.tiles[2].crc_override = 5;
     },
     no_bytes_change, "legacy ZUVIMG tile 2 checksum"},
};

TEST(LegacyImport, ReportsTheFirstFailureOfEachKind) {
  for (const ErrorCase& c : kErrorCases) {
    // Each case starts from the unaltered three-tile writer, so faults never combine.
    ZuvimgWriter writer = three_tiles();
    c.change_writer(writer);
    Bytes bytes = writer.build();
    c.change_bytes(bytes);
    EXPECT_EQ(import_error(bytes), std::string("invalid package: ") + c.expected) << c.name;
  }
}

TEST(LegacyImport, ReadsPastTheEndFailAsTruncated) {
  const Bytes four = {1, 2, 3, 4};
  // Little-endian: the bytes 1, 2, 3, 4 read as 0x04030201.
  EXPECT_EQ(legacy_u32(four, 0), 0x04030201u);
  EXPECT_THROW(legacy_u32(four, 1), PackageError);
  EXPECT_THROW(legacy_u64(four, 0), PackageError);
  // An offset of ~0 must throw as well, even though adding the read size to it overflows.
  EXPECT_THROW(legacy_u32(four, ~0ull), PackageError);
  const Bytes eight = {1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(legacy_u64(eight, 0), 0x0000000200000001u);
}

}  // namespace
}  // namespace zuv::package
