/*
 * Tests the package-import-zuvimg subcommand, which turns a five-tile ZUVIMG image and a host
 * exchange manifest into a package. It is checked both in-process and through the command line.
 * SetUp writes both inputs from five_tiles and kExchange, and tests that change them call
 * write_inputs or overwrite the manifest. Expected tile images come from ZuvimgWriter::tile_image,
 * so extraction is compared with the writer's own view. A table records, for each failure, the
 * message and whether the output file is absent or emptied.
 */
#include <filesystem>
#include <functional>

#include "cli/commands/package_fixture.hpp"
#include "support/run_cli.hpp"
#include "support/zuvimg_writer.hpp"

namespace zuv::cli {
namespace {

using package::HostCall;
using package::HostExchange;
using package::HostPage;
using package::HostSlice;
using zuv::testing::ZuvimgPatch;
using zuv::testing::ZuvimgTile;
using zuv::testing::ZuvimgWriter;

// Five tiles over a 4 KiB template; tiles 1 and 3 have the same image.
ZuvimgWriter five_tiles() {
  ZuvimgWriter writer;
  writer.entry_point = 0x4C100;
  writer.image_template.resize(4096);
  // Fills the template with i * 13 truncated to a byte, so patched bytes stand out and shifted
  // data would not match.
  for (std::size_t i = 0; i < writer.image_template.size(); ++i) {
    writer.image_template[i] = static_cast<std::uint8_t>(i * 13);
  }
  // Tile 0 patches offset 0, and tiles 1 and 3 both write 9 at offset 100. Tile 2 keeps the
  // template; tile 4 patches the last byte and has an empty patch at 8. That makes four distinct
  // images, hence blobs=4.
  writer.tiles = {ZuvimgTile{{ZuvimgPatch{0, {1, 2, 3}}}}, ZuvimgTile{{ZuvimgPatch{100, {9}}}},
                  ZuvimgTile{}, ZuvimgTile{{ZuvimgPatch{100, {9}}}},
                  ZuvimgTile{{ZuvimgPatch{4095, {0xEE}}, ZuvimgPatch{8, {}}}}};
  return writer;
}

// Written through host_manifest_text and expected back unchanged in the package; its two calls
// become the two entry points.
const HostExchange kExchange{
    .startup_mark = 0x51,
    .command_page = 1,
    .command_offset = 64,
    .pages = {HostPage{0, 4096}, HostPage{1, 4096}},
    .attach_order = {1, 0},
    .calls = {HostCall{"a", 3, 2, {HostSlice{0, 0, 0, 16}}, {HostSlice{0, 16, 0, 16}}},
              HostCall{"b", 4, 5, {}, {HostSlice{1, 128, 8, 32}}}}};

class PackageImportZuvimgCommand : public testing::PackageCommandTest {
 protected:
  // The base SetUp runs first; the inputs go into the fixture's scratch directory.
  void SetUp() override {
    PackageCommandTest::SetUp();
    write_inputs();
  }

  // Rewrites both inputs from five_tiles and kExchange, undoing whatever a previous table case
  // changed.
  void write_inputs() {
    write_file(path("image.zuvimg"), writer_.build());
    write_file(path("host.manifest"), zuv::testing::host_manifest_text(kExchange));
  }

  PackageImportZuvimg args() const {
    return {path("image.zuvimg"), path("host.manifest"), path("out.zuvpkg")};
  }

  ZuvimgWriter writer_ = five_tiles();
};

TEST_F(PackageImportZuvimgCommand, WritesThePackageWithTheManifestAndOneEntryPerCall) {
  // tiles=5 but blobs=4, since tiles 1 and 3 share one image.
  EXPECT_EQ(run_command(args()), "tiles=5 blobs=4 calls=2 output=" + path("out.zuvpkg") + "\n");

  const package::Application app = read_package_file(path("out.zuvpkg"));
  EXPECT_EQ(app.host_exchange, kExchange);
  // Each entry point takes a call's name and its two numbers, in manifest order.
  EXPECT_EQ(app.entry_points, (std::vector<package::EntryPoint>{{"a", 3, 2}, {"b", 4, 5}}));
  ASSERT_EQ(app.tiles.size(), 5u);
  // Identical images resolve to the same blob index.
  EXPECT_EQ(app.tiles[3].segments[0].blob, app.tiles[1].segments[0].blob);

  // uncompressedBytes=16384 is four distinct images of 4,096 bytes.
  EXPECT_EQ(run_command(PackageInspect{path("out.zuvpkg")}),
            "compiler=0.1.0 tiles=5 blobs=4 uncompressedBytes=16384 inputs=0 outputs=0 weights=0 "
            "entries=2 configWrites=0\n");
  for (std::uint32_t tile = 0; tile < 5; ++tile) {
    const std::string image = path("tile" + std::to_string(tile) + ".bin");
    EXPECT_EQ(run_command(PackageExtractTile{path("out.zuvpkg"), tile, image}),
              "physicalTile=" + std::to_string(tile) + " bytes=4096 output=" + image + "\n");
    EXPECT_EQ(read_bytes(image), writer_.tile_image(tile)) << tile;
  }
}

TEST_F(PackageImportZuvimgCommand, RunsFromTheCommandLine) {
  using zuv::testing::result_lines;
  using zuv::testing::run_cli;
  const std::string out = path("out.zuvpkg");
  auto result =
      run_cli({"package-import-zuvimg", path("image.zuvimg"), path("host.manifest"), "-o", out});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result_lines(result.out),
            std::vector<std::string>{"tiles=5 blobs=4 calls=2 output=" + out});

  result = run_cli({"package-inspect", out});
  EXPECT_EQ(result_lines(result.out),
            std::vector<std::string>{
                "compiler=0.1.0 tiles=5 blobs=4 uncompressedBytes=16384 inputs=0 outputs=0 "
                "weights=0 entries=2 configWrites=0"});
  const std::string image = path("tile4.bin");
  result = run_cli({"package-extract-tile", out, "4", "-o", image});
  EXPECT_EQ(result_lines(result.out),
            std::vector<std::string>{"physicalTile=4 bytes=4096 output=" + image});
  EXPECT_EQ(read_bytes(image), writer_.tile_image(4));

  // Only tiles 0 to 4 exist, so tile 5 fails and no image file is created.
  result = run_cli({"package-extract-tile", out, "5", "-o", path("tile5.bin")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: invalid package: unknown tile 5\n");
  EXPECT_FALSE(std::filesystem::exists(path("tile5.bin")));

  // 4294967296 is 2^32; the manifest parse refuses its size, and no package is written.
  write_file(path("host.manifest"), std::string("ZUV-HOST-EXCHANGE 1\nattach 4294967296\n"));
  result = run_cli({"package-import-zuvimg", path("image.zuvimg"), path("host.manifest"), "-o",
                    path("new.zuvpkg")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: number too large to fit in target type\n");
  EXPECT_FALSE(std::filesystem::exists(path("new.zuvpkg")));
}

TEST_F(PackageImportZuvimgCommand, ManifestWithoutCallsGivesNoEntryPoints) {
  // CRLF line endings are accepted, and a manifest with a page but no calls still imports.
  write_file(path("host.manifest"), std::string("ZUV-HOST-EXCHANGE 1\r\npage 7 0\r\n"));
  EXPECT_EQ(run_command(args()), "tiles=5 blobs=4 calls=0 output=" + path("out.zuvpkg") + "\n");
  const package::Application app = read_package_file(path("out.zuvpkg"));
  EXPECT_TRUE(app.entry_points.empty());
  EXPECT_EQ(app.host_exchange.pages, (std::vector<HostPage>{{7, 0}}));
}

// A write the device refuses fails as the message writer's, its cause the
// system's own message.
TEST_F(PackageImportZuvimgCommand, AFullDeviceFailsTheWrite) {
  const auto result = zuv::testing::run_cli(
      {"package-import-zuvimg", path("image.zuvimg"), path("host.manifest"), "-o", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Cap'n Proto error: No space left on device\n\nCaused by:\n"
            "    No space left on device\n");
}

// Which failures leave an output file: none while inputs are read and
// processed, an emptied one when the writer's validation refuses.
TEST_F(PackageImportZuvimgCommand, FailuresAndTheOutputFile) {
  enum class Output { None, Empty };
  struct Case {
    const char* name;
    std::function<void(PackageImportZuvimgCommand&, PackageImportZuvimg&)> change;
    std::string message;
    Output output;
  };
  const auto manifest = [](const std::string& text) {
    return [text](PackageImportZuvimgCommand& test, PackageImportZuvimg&) {
      write_file(test.path("host.manifest"), text);
    };
  };
  // Cases up to the missing output directory fail while inputs are read or the output is opened,
  // leaving no file. The last three parse, but validation refuses them after the output exists,
  // which leaves it empty.
  const Case cases[] = {
      {"image missing", [](auto& test, auto& a) { a.image = test.path("none.zuvimg"); },
       "No such file or directory", Output::None},
      {"image is a directory", [](auto& test, auto& a) { a.image = test.path(""); },
       "Is a directory", Output::None},
      {"image checksum",
       [](auto& test, auto&) {
         ZuvimgWriter writer = five_tiles();
         // Stores a zero checksum for tile 4, which the importer rejects, naming the tile.
         writer.tiles[4].crc_override = 0;
         write_file(test.path("image.zuvimg"), writer.build());
       },
       "invalid package: legacy ZUVIMG tile 4 checksum", Output::None},
      {"manifest missing", [](auto& test, auto& a) { a.manifest = test.path("none.manifest"); },
       "No such file or directory", Output::None},
      {"manifest not UTF-8", manifest("ZUV-HOST-EXCHANGE 1\n# caf\xe9\n"),
       "stream did not contain valid UTF-8", Output::None},
      {"manifest empty", manifest("# nothing\n"), "empty host manifest", Output::None},
      {"manifest line", manifest("ZUV-HOST-EXCHANGE 1\ncall a 1\n"),
       "host manifest line 2: call a 1", Output::None},
      {"manifest number", manifest("ZUV-HOST-EXCHANGE 1\nattach -1\n"),
       "invalid digit found in string", Output::None},
      {"output directory missing",
       [](auto& test, auto& a) { a.output = test.path("no/out.zuvpkg"); },
       "No such file or directory", Output::None},
      {"repeated host page", manifest("ZUV-HOST-EXCHANGE 1\npage 1 64\npage 1 64\n"),
       "invalid package: invalid host page table", Output::Empty},
      {"command word outside its page",
       manifest("ZUV-HOST-EXCHANGE 1\npage 0 64\ncommand 0 61\ncall a 1 1\n"),
       "invalid package: invalid host startup protocol", Output::Empty},
      {"call slice beyond its page",
       manifest("ZUV-HOST-EXCHANGE 1\npage 0 64\ncall a 1 1\noutput a 0 60 0 8\n"),
       "invalid package: host call a exceeds page bounds", Output::Empty},
  };
  for (const Case& c : cases) {
    // Restores inputs changed by the previous case, such as the image checksum or a manifest case.
    write_inputs();
    std::filesystem::remove(path("out.zuvpkg"));
    // An existing output file is emptied, not merely left alone.
    if (c.output == Output::Empty) write_file(path("out.zuvpkg"), std::string("old contents"));
    PackageImportZuvimg a = args();
    // Applies the case's change, either to the files on disk or to the arguments a.
    c.change(*this, a);
    EXPECT_EQ(failure_of(a), c.message) << c.name;
    if (c.output == Output::None) {
      // Checks a.output rather than out.zuvpkg, since one case points the output into a missing
      // directory.
      EXPECT_FALSE(std::filesystem::exists(a.output)) << c.name;
    } else {
      EXPECT_TRUE(std::filesystem::exists(a.output)) << c.name;
      EXPECT_EQ(std::filesystem::file_size(a.output), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace zuv::cli
