/*
 * Tests Application::tile_image, which rebuilds a tile's memory image from its segments. Blob
 * bytes are copied in, the rest of each segment and any gaps between segments are zero-filled, and
 * the image spans from the lowest to the highest segment address. Failures come back as
 * PackageError messages, and a trace log line records each rebuild.
 */
#include <gtest/gtest.h>

#include "package/sample_application.hpp"
#include "support/log_capture.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {
namespace {

using testing::bytes_of;

// One tile (physical 3) with the given segments over the blob "0123456789abcdef".
Application tile_with(std::vector<Segment> segments) {
  Application app;
  // This is blob 0, 16 bytes long; every segment in these tests points at it.
  app.add_blob(bytes_of("0123456789abcdef"));
  app.tiles.push_back(TileImage{3, 0, 0, 0, std::move(segments)});
  return app;
}

Bytes image(std::string_view head, std::size_t zeros) {
  Bytes out = bytes_of(head);
  out.resize(out.size() + zeros);
  return out;
}

TEST(TileImage, PlacesSegmentBytesAndZeroFillsTheRest) {
  EXPECT_EQ(tile_with({{0x4C000, 0x100, 0, 0, 0x10, 7}}).tile_image(3),
            image("0123456789abcdef", 0xF0));

  // Segments at 0x4C000 and 0x4D000 give an image of 0x1010 bytes: four blob bytes, zeros up to
  // 0x1000, then "89" from blob offset 8, then zeros to the second segment's end.
  Bytes two = image("0123", 0x1000 - 4);
  two.insert(two.end(), {'8', '9'});
  two.resize(0x1010);
  EXPECT_EQ(tile_with({{0x4C000, 0x10, 0, 0, 4, 7}, {0x4D000, 0x10, 0, 8, 2, 7}}).tile_image(3),
            two);

  EXPECT_EQ(tile_with({{0x4C000, 0x8, 0, 8, 8, 7}}).tile_image(3), bytes_of("89abcdef"));
  EXPECT_EQ(tile_with({{0x4C000, 0, 0, 0, 0, 7}}).tile_image(3), Bytes{});
  // Two empty segments still span 0x4C000 to 0x4C020, whatever their order in the list.
  EXPECT_EQ(tile_with({{0x4C020, 0, 0, 0, 0, 7}, {0x4C000, 0, 0, 0, 0, 7}}).tile_image(3),
            Bytes(0x20, 0));
  // An empty segment below the others lowers the base.
  Bytes lowered(8, 0);
  lowered.insert(lowered.end(), {'0', '1', '2', '3'});
  EXPECT_EQ(tile_with({{0x4C010, 0x4, 0, 0, 4, 7}, {0x4C008, 0, 0, 0, 0, 7}}).tile_image(3),
            lowered);
}

TEST(TileImage, UnknownTileAndNoSegmentsFail) {
  auto message = [](const Application& app, std::uint32_t tile) {
    try {
      app.tile_image(tile);
    } catch (const PackageError& e) {
      return e.message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(tile_with({{0x4C000, 0x10, 0, 0, 0, 7}}), 4),
            "invalid package: unknown tile 4");
  EXPECT_EQ(message(tile_with({}), 3), "invalid package: tile has no loadable segments");
  // An unvalidated range outside its blob fails rather than reading past it.
  EXPECT_EQ(message(tile_with({{0x4C000, 0x20, 0, 8, 0x10, 7}}), 3),
            "invalid package: invalid segment on tile 3");
}

TEST(TileImage, EmitsATraceEvent) {
  zuv::testing::LogCapture log("trace");
  // A memory size of 0x10 gives image_bytes=16, and the base is logged in lowercase hex.
  tile_with({{0x4C010, 0x10, 0, 0, 4, 7}}).tile_image(3);
  EXPECT_NE(log.text().find(
                "reconstructing tile image physical_tile=3 load_base=\"0x4c010\" image_bytes=16"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace zuv::package
