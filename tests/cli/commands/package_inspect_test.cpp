/*
 * Tests package-inspect and package-extract-tile against a package that SetUp writes from
 * sample(). The summary counts follow from sample's contents. Extraction rebuilds tile 3's flat
 * image from its two segments. The failure test checks the messages for missing, unknown,
 * unreadable and truncated inputs, and that no image file is left behind.
 */
#include <filesystem>

#include "cli/commands/package_fixture.hpp"

namespace zuv::cli {
namespace {

using package::Application;
using package::Binding;
using package::Bytes;
using package::RegionSlice;
using package::Segment;
using package::TileImage;

// Two tiles; a 64 KiB zero blob that the file stores compressed.
Application sample() {
  Application app;
  app.compiler_version = "7.1-test";
  const auto code = app.add_blob(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  // Eight bytes plus 65,536 zeros give uncompressedBytes=65544.
  const auto zeros = app.add_blob(Bytes(64 * 1024, 0));
  // The first segment takes six bytes of the code blob from index 2, the bytes 3 to 8. The second
  // runs from 0x50000 to 0x60000.
  std::vector<Segment> segments{Segment{0x4C010, 0x10, code, 2, 6, 7},
                                Segment{0x50000, 0x10000, zeros, 0, 0x10000, 7}};
  app.tiles.push_back(TileImage{3, 0x4C010, 0, 0, std::move(segments)});
  app.tiles.push_back(TileImage{11, 0x4C000, 0, 0, {Segment{0x4C000, 8, code, 0, 8, 7}}});
  app.inputs.push_back(Binding{"x", "f32", {2}, {RegionSlice{3, 0x60000, 0, 8}}});
  app.weights.push_back(Binding{"w", "f32", {}, {}});
  app.weights.push_back(Binding{"v", "f32", {}, {}});
  app.entry_points.push_back({"main", 1, 0});
  app.device_config_writes = {{0x10, 1}, {0x20, 2}, {0x30, 3}};
  return app;
}

class PackageInspectCommand : public testing::PackageCommandTest {
 protected:
  void SetUp() override {
    PackageCommandTest::SetUp();
    package::write_package(sample(), OutputFile(path("app.zuvpkg")));
  }
};

TEST_F(PackageInspectCommand, SummarisesThePackage) {
  EXPECT_EQ(
      run_command(PackageInspect{path("app.zuvpkg")}),
      "compiler=7.1-test tiles=2 blobs=2 uncompressedBytes=65544 inputs=1 outputs=0 weights=2 "
      "entries=1 configWrites=3\n");
}

TEST_F(PackageInspectCommand, ExtractsTheImageOfOneTile) {
  const std::string out = path("tile3.bin");
  // Pre-filled with 200,000 bytes to show the output is truncated to the image size, not
  // overwritten in place.
  write_file(out, Bytes(200000, 0xFF));  // a longer file is replaced
  EXPECT_EQ(run_command(PackageExtractTile{path("app.zuvpkg"), 3, out}),
            "physicalTile=3 bytes=81904 output=" + out + "\n");
  // 0x60000 - 0x4C010 = 81904 bytes, all zero except the six code bytes at the start.
  Bytes expected(0x60000 - 0x4C010, 0);
  std::copy_n(Bytes{3, 4, 5, 6, 7, 8}.begin(), 6, expected.begin());
  EXPECT_EQ(read_bytes(out), expected);
}

TEST_F(PackageInspectCommand, FailuresWriteNoImage) {
  const std::string out = path("tile.bin");
  EXPECT_EQ(failure_of(PackageInspect{path("none.zuvpkg")}), "No such file or directory");
  EXPECT_EQ(failure_of(PackageExtractTile{path("none.zuvpkg"), 3, out}),
            "No such file or directory");
  EXPECT_EQ(failure_of(PackageExtractTile{path("app.zuvpkg"), 7, out}),
            "invalid package: unknown tile 7");
  EXPECT_FALSE(std::filesystem::exists(out));
  // A directory opens but cannot be read: the message reader reports it.
  EXPECT_EQ(failure_of(PackageInspect{path("")}),
            "Cap'n Proto error: Is a directory / Is a directory");

  Bytes damaged = read_bytes(path("app.zuvpkg"));
  // Cutting the file in half makes the message reader fail, and extract must report the same
  // message as inspect.
  damaged.resize(damaged.size() / 2);
  write_file(path("damaged.zuvpkg"), damaged);
  const std::string message = failure_of(PackageInspect{path("damaged.zuvpkg")});
  EXPECT_TRUE(message.starts_with("Cap'n Proto error: ")) << message;
  EXPECT_EQ(failure_of(PackageExtractTile{path("damaged.zuvpkg"), 3, out}), message);
  EXPECT_FALSE(std::filesystem::exists(out));

  EXPECT_EQ(failure_of(PackageExtractTile{path("app.zuvpkg"), 3, path("no/tile.bin")}),
            "No such file or directory");
}

}  // namespace
}  // namespace zuv::cli
