/*
 * Builds one Application that serves as the valid baseline for the validation and tile image
 * tests, each of which edits a copy to break one rule. It holds two blobs, two tiles whose
 * segments pass the window and blob checks, bindings in each role, a host exchange whose call
 * slices fit page 1, entry points and device configuration writes.
 */
#pragma once
// A small valid application that uses every part of the model.
#include "zuv/package/application.hpp"

namespace zuv::package::testing {

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Application sample_application() {
  Application app;
  app.compiler_version = "test-1.2";
  // Blob 0 holds 15 bytes and blob 1 holds 64 KiB of zeros; segment blob fields index them in this
  // order.
  const auto code = app.add_blob(bytes_of("tile code bytes"));
  const auto zeros = app.add_blob(Bytes(64 * 1024, 0));
  std::vector<Segment> segments{Segment{0x4C010, 0x100, code, 0, 15, 7},
                                Segment{0x60000, 0x10000, zeros, 0, 0x10000, 7},
                                Segment{0x70000, 0, code, 0, 0, 3}};
  app.tiles.push_back(TileImage{5, 0x4C010, 0x11, 0x22, std::move(segments)});
  app.tiles.push_back(TileImage{9, 0x4C000, 0, 0, {Segment{0x4C000, 0x20, code, 4, 8, 7}}});
  // Shape {2, 3} of f32 is 24 bytes, the size of its one slice.
  app.inputs.push_back(Binding{"in", "f32", {2, 3}, {RegionSlice{5, 0x80000, 0, 24}}});
  // Four f32 values, 16 bytes, are split into two 8-byte slices on tiles 9 and 5.
  app.outputs.push_back(
      Binding{"out", "f32", {4}, {RegionSlice{9, 0x90000, 0, 8}, RegionSlice{5, 0x90000, 8, 8}}});
  app.weights.push_back(Binding{"w", "bf16", {}, {}});
  app.host_exchange = HostExchange{
      0x77,   1,
      16,     {HostPage{1, 4096}, HostPage{2, 0}},
      {2, 1}, {HostCall{"step", 3, 2, {HostSlice{1, 32, 0, 64}}, {HostSlice{1, 96, 0, 32}}}}};
  app.entry_points.push_back(EntryPoint{"main", 1, 0});
  app.entry_points.push_back(EntryPoint{"step", 3, 2});
  app.device_config_writes.push_back(DeviceConfigWrite{0x10, 0xdeadbeef});
  app.device_config_writes.push_back(DeviceConfigWrite{0x14, 1});
  return app;
}

}  // namespace zuv::package::testing
