/*
 * Runs Application::validate over a table of edits to the sample application, each expected to
 * give "valid" or the exact message of the first rule it breaks. Cases that break two rules fix
 * the order of the checks: configuration writes before tiles, an earlier tile's segments before a
 * later duplicate tile, tiles before bindings, outputs before weights, and call inputs before
 * outputs.
 */
#include <gtest/gtest.h>

#include <functional>

#include "package/sample_application.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {
namespace {

using testing::sample_application;

std::string validation_of(const Application& app) {
  try {
    app.validate();
  } catch (const PackageError& e) {
    // Every failure must be of kind Invalid; only the message is returned for comparison.
    EXPECT_EQ(e.kind(), PackageError::Kind::Invalid);
    return e.message();
  }
  return "valid";
}

struct Case {
  const char* name;
  std::function<void(Application&)> change;
  std::string expected;  // "valid" or the full message
};

// Tile 9 of the sample holds one segment; these replace its list.
void tile9_segments(Application& app, std::vector<Segment> segments) {
  // tiles[1] is the tile with physical number 9 in the sample.
  app.tiles[1].segments = std::move(segments);
}

const Case kCases[] = {
    {"sample", [](Application&) {}, "valid"},
    {"no tiles", [](Application& app) { app.tiles.clear(); },
     "invalid package: application has no tiles"},
    {"repeated config offset",
     [](Application& app) {
       app.device_config_writes = {{0x10, 1}, {0x10, 2}};
     },
     "invalid package: unaligned or duplicate device configuration write"},
    {"unaligned config offset",
     [](Application& app) {
       // 0x12 fails while 0x10 and 0x14 pass, which is consistent with 4-byte alignment.
       app.device_config_writes = {{0x12, 1}};
     },
     "invalid package: unaligned or duplicate device configuration write"},
    {"config before tiles",
     [](Application& app) {
       // This breaks both the write alignment and tile uniqueness; the configuration error wins.
       app.device_config_writes = {{0x13, 1}};
       app.tiles[1].physical_tile = 5;
     },
     "invalid package: unaligned or duplicate device configuration write"},
    {"segment fills the window",
     [](Application& app) {
       // 0x4C000 + 0x9C000 = 0xE8000, the end of the window, and a segment may end exactly there.
       tile9_segments(app, {{0x4C000, 0x9C000, 0, 0, 15, 7}});
     },
     "valid"},
    {"segment one byte past the window",
     [](Application& app) {
       tile9_segments(app, {{0x4C000, 0x9C001, 0, 0, 15, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"segment below the window",
     [](Application& app) {
       tile9_segments(app, {{0x4BFFC, 0x10, 0, 0, 0, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"segment end beyond 32 bits",
     [](Application& app) {
       // 0xFFFFFF00 + 0x100 = 2^32 does not fit in 32 bits and reports overflow; the next case,
       // ending at 0xFFFFFFFF, fits but lies outside the window.
       tile9_segments(app, {{0xFFFFFF00, 0x100, 0, 0, 0, 7}});
     },
     "invalid package: segment address overflow"},
    {"segment ending at the last address",
     [](Application& app) {
       tile9_segments(app, {{0xFFFFFF00, 0xFF, 0, 0, 0, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"blob offset wraps",
     [](Application& app) {
       // Offset ~0 plus one byte wraps to 0, and this must still fail the blob bounds check.
       tile9_segments(app, {{0x4C000, 0x10, 0, ~0ull, 1, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"whole blob",
     [](Application& app) {
       // Blob 0 is the 15 bytes "tile code bytes", so offset 0 with length 15 is the whole blob,
       // and offset 1 runs one byte past its end.
       tile9_segments(app, {{0x4C000, 0x10, 0, 0, 15, 7}});
     },
     "valid"},
    {"blob range one past its end",
     [](Application& app) {
       tile9_segments(app, {{0x4C000, 0x10, 0, 1, 15, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"file size above memory size",
     [](Application& app) {
       // Five file bytes cannot fit in four bytes of memory.
       tile9_segments(app, {{0x4C000, 0x4, 0, 0, 5, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"missing blob",
     [](Application& app) {
       // Only blobs 0 and 1 exist.
       tile9_segments(app, {{0x4C000, 0x10, 2, 0, 0, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"empty segment still needs a blob",
     [](Application& app) {
       tile9_segments(app, {{0x4C000, 0, 2, 0, 0, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"touching segments",
     [](Application& app) {
       // Segments are end-exclusive and may be listed out of order; 0x4C000 to 0x4D000 ends
       // exactly where the other segment starts.
       tile9_segments(app, {{0x4D000, 0x1000, 0, 0, 0, 7}, {0x4C000, 0x1000, 0, 0, 0, 7}});
     },
     "valid"},
    {"overlapping segments",
     [](Application& app) {
       // The second segment starts at 0x4CFFF, one byte inside the first.
       tile9_segments(app, {{0x4C000, 0x1000, 0, 0, 0, 7}, {0x4CFFF, 0x1000, 0, 0, 0, 7}});
     },
     "invalid package: overlapping segments on tile 9"},
    {"empty segment inside another",
     [](Application& app) {
       tile9_segments(app, {{0x4C000, 0x1000, 0, 0, 0, 7}, {0x4C800, 0, 0, 0, 0, 7}});
     },
     "valid"},
    {"duplicate physical tile", [](Application& app) { app.tiles[1].physical_tile = 5; },
     "invalid package: duplicate physical tile 5"},
    {"segment fault of an earlier tile first",
     [](Application& app) {
       // Tile 0's segment now reads 16 bytes from the 15-byte blob, and tile 9 becomes a second
       // tile 5; the segment error on the earlier tile is reported first.
       app.tiles[1].physical_tile = 5;
       app.tiles[0].segments[0].file_size = 16;
     },
     "invalid package: invalid segment on tile 5"},
    {"tiles before bindings",
     [](Application& app) {
       // Blob 9 does not exist; the segment error comes before the empty input name.
       app.inputs[0].name = "";
       tile9_segments(app, {{0x4C000, 0x10, 9, 0, 0, 7}});
     },
     "invalid package: invalid segment on tile 9"},
    {"input and weight share a name", [](Application& app) { app.weights[0].name = "in"; },
     "invalid package: empty or duplicate binding in"},
    {"empty binding name", [](Application& app) { app.outputs[0].name = ""; },
     "invalid package: empty or duplicate binding "},
    {"outputs before weights",
     [](Application& app) {
       app.weights[0].name = "";
       // Tile 7 has no image, and this output error comes before the weight's empty name.
       app.outputs[0].slices[1].tile = 7;
     },
     "invalid package: binding out references invalid tile memory"},
    {"slice above 32 bits", [](Application& app) { app.inputs[0].slices[0].size = 0x100000000; },
     "invalid package: binding in slice is too large"},
    {"slice end beyond 32 bits",
     [](Application& app) {
       // 0xFFFFFFF0 + 0x20 goes past 2^32.
       app.inputs[0].slices[0] = {5, 0xFFFFFFF0, 0, 0x20};
     },
     "invalid package: binding address overflow"},
    {"empty slice at the window end",
     [](Application& app) {
       app.inputs[0].slices[0] = {5, 0xE8000, 0, 0};
     },
     "valid"},
    {"slice past the window end",
     [](Application& app) {
       // 0xE7FF0 + 0x11 = 0xE8001, one byte past the end of the window.
       app.inputs[0].slices[0] = {5, 0xE7FF0, 0, 0x11};
     },
     "invalid package: binding in references invalid tile memory"},
    {"slice below the window",
     [](Application& app) {
       app.inputs[0].slices[0] = {5, 0x4BFFF, 0, 1};
     },
     "invalid package: binding in references invalid tile memory"},
    {"slice on a tile without image", [](Application& app) { app.inputs[0].slices[0].tile = 7; },
     "invalid package: binding in references invalid tile memory"},
    {"repeated page index", [](Application& app) { app.host_exchange.pages[1].index = 1; },
     "invalid package: invalid host page table"},
    {"attach entry without page",
     [](Application& app) { app.host_exchange.attach_order.push_back(3); },
     "invalid package: invalid host page table"},
    {"no calls: command page unchecked",
     [](Application& app) {
       // With no calls the command page is not looked up, so page 9 passes; the cases after this
       // one show the 4-byte command word must lie within page 1's 4096 bytes (offset 4092 passes,
       // 4093 fails).
       app.host_exchange.calls.clear();
       app.host_exchange.command_page = 9;
     },
     "valid"},
    {"command page missing", [](Application& app) { app.host_exchange.command_page = 9; },
     "invalid package: invalid host startup protocol"},
    {"command word at the page end",
     [](Application& app) { app.host_exchange.command_offset = 4092; }, "valid"},
    {"command word past the page end",
     [](Application& app) { app.host_exchange.command_offset = 4093; },
     "invalid package: invalid host startup protocol"},
    {"command offset wraps",
     [](Application& app) { app.host_exchange.command_offset = 0xFFFFFFFFFFFFFFFE; },
     "invalid package: invalid host startup protocol"},
    {"call slice on an empty page",
     [](Application& app) { app.host_exchange.calls[0].outputs[0].page = 2; },
     "invalid package: host call step exceeds page bounds"},
    {"call slice on an absent page",
     [](Application& app) { app.host_exchange.calls[0].outputs[0].page = 3; },
     "invalid package: host call step references missing page"},
    {"call slice offset wraps",
     [](Application& app) {
       app.host_exchange.calls[0].inputs[0] = {1, 0xFFFFFFFFFFFFFFFF, 0, 2};
     },
     "invalid package: host call step exceeds page bounds"},
    {"call slice ends at the page end",
     [](Application& app) {
       // 4000 + 96 = 4096, exactly the size of page 1.
       app.host_exchange.calls[0].inputs[0] = {1, 4000, 0, 96};
     },
     "valid"},
    {"inputs before outputs",
     [](Application& app) {
       // Page 3 does not exist for the output, and 5000 bytes exceed page 1 for the input; the
       // input error wins.
       app.host_exchange.calls[0].outputs[0].page = 3;
       app.host_exchange.calls[0].inputs[0].size = 5000;
     },
     "invalid package: host call step exceeds page bounds"},
};

TEST(Validate, ReportsTheFirstBrokenRule) {
  for (const auto& c : kCases) {
    // Each case edits a fresh copy, so edits never build up across cases.
    Application app = testing::sample_application();
    c.change(app);
    EXPECT_EQ(validation_of(app), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zuv::package
