/*
 * Pins down build_digest_input, the byte sequence an Application is reduced to, and build_digest,
 * the SHA-256 of that sequence. One test compares the default application against an exact byte
 * sequence. Another shows that a nonzero external-sync count on an entry point adds a marker,
 * while a zero count adds none. The last applies many single changes to a sample application, and
 * each change must give a digest that neither the unchanged sample nor any other change gives.
 */
#include "zuv/package/build_digest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "package/sample_application.hpp"
#include "support/byte_strings.hpp"
#include "zuv/common/sha256.hpp"

namespace zuv::package {
namespace {

using zuv::testing::hex_bytes;

// Any change to the field order or encoding of an empty application shows up here as a mismatch.
TEST(BuildDigest, SequenceOfTheDefaultApplication) {
  const std::string expected =
      "02000000"  // schema version
      "0500000000000000"
      "7a75763231"  // "zuv21"
      "00c00400"
      "00c00900"  // window base and size
      "0500000000000000"
      "302e312e30"  // "0.1.0"
      "0000000000000000"
      "0000000000000000"  // blobs, tiles
      "0000000000000000"
      "0000000000000000"
      "0000000000000000"  // inputs, outputs, weights
      "00000000"
      "00000000"
      "0000000000000000"  // start-up mark, command page and offset
      "0000000000000000"
      "0000000000000000"
      "0000000000000000"  // pages, attach order, calls
      "0000000000000000"
      "0000000000000000";  // entry points, configuration writes
  const Application app;
  EXPECT_EQ(build_digest_input(app), hex_bytes(expected));
  // build_digest must be exactly the SHA-256 of this input, not of some other encoding.
  EXPECT_EQ(app.build_digest(), sha256(hex_bytes(expected)));
}

TEST(BuildDigest, ExternalSyncsAddAMarkerOnlyWhenNotZero) {
  Application with_syncs, without;
  // The two applications differ only in the entry point's external sync count, 1 against 0.
  with_syncs.entry_points.push_back(EntryPoint{"e", 9, 1});
  without.entry_points.push_back(EntryPoint{"e", 9, 0});
  Bytes extended = build_digest_input(without);
  const Bytes marker = hex_bytes(
      "65787465726e616c2d73796e6373"
      "01000000");  // "external-syncs", 1
  // Splicing the marker into the zero-count encoding, 8 bytes before its end, must reproduce the
  // nonzero-count encoding byte for byte. So a zero count encodes exactly as if the field were
  // absent.
  extended.insert(extended.end() - 8, marker.begin(),
                  marker.end());  // before the config-write count
  EXPECT_EQ(build_digest_input(with_syncs), extended);
}

// Gives the application a blob store of these contents, in this order.
void replace_blobs(Application& app, const std::vector<SharedBytes>& contents) {
  // A whole new store is built and assigned, because the application's store offers no way to
  // overwrite or reorder the blobs it already has.
  BlobStore blobs;
  for (const SharedBytes& bytes : contents) blobs.add(bytes);
  app.blobs = std::move(blobs);
}

TEST(BuildDigest, EveryFieldAndOrderCounts) {
  // Each change touches one field or swaps two list elements. The indices used require the sample
  // to have at least two blobs, tiles, segments on tile 0, output slices, entry points and
  // configuration writes.
  const std::vector<std::function<void(Application&)>> changes = {
      [](Application& a) { a.compiler_version = "x"; },
      [](Application& a) {
        // Replaces blob 0's content while keeping blob 1, so only one blob's bytes change.
        replace_blobs(a, {Bytes{9}, a.blobs[1].bytes});
      },
      [](Application& a) {
        // The same two contents in swapped order: the digest must depend on blob order, not only
        // on which blobs exist.
        replace_blobs(a, {a.blobs[1].bytes, a.blobs[0].bytes});
      },
      [](Application& a) { a.tiles[0].physical_tile = 6; },
      [](Application& a) { a.tiles[0].entry_point += 1; },
      [](Application& a) { a.tiles[0].command_address += 1; },
      [](Application& a) { a.tiles[0].diagnostic_address += 1; },
      [](Application& a) { std::swap(a.tiles[0], a.tiles[1]); },
      [](Application& a) { a.tiles[0].segments[0].address += 1; },
      [](Application& a) { a.tiles[0].segments[0].memory_size += 1; },
      [](Application& a) { a.tiles[0].segments[0].blob = 1; },
      [](Application& a) { a.tiles[0].segments[0].blob_offset = 1; },
      [](Application& a) { a.tiles[0].segments[0].file_size = 1; },
      [](Application& a) { a.tiles[0].segments[0].flags = 1; },
      [](Application& a) { std::swap(a.tiles[0].segments[0], a.tiles[0].segments[1]); },
      [](Application& a) { a.inputs[0].name = "x"; },
      [](Application& a) { a.inputs[0].dtype = "x"; },
      [](Application& a) { a.inputs[0].shape[0] = 9; },
      [](Application& a) { a.inputs[0].slices[0].tile = 9; },
      [](Application& a) { a.inputs[0].slices[0].tile_address += 1; },
      [](Application& a) { a.inputs[0].slices[0].file_offset = 1; },
      [](Application& a) { a.inputs[0].slices[0].size = 1; },
      [](Application& a) { std::swap(a.inputs, a.weights); },
      [](Application& a) { std::swap(a.outputs[0].slices[0], a.outputs[0].slices[1]); },
      [](Application& a) { a.host_exchange.startup_mark = 1; },
      [](Application& a) { a.host_exchange.command_page = 2; },
      [](Application& a) { a.host_exchange.command_offset = 1; },
      [](Application& a) { a.host_exchange.pages[0].index = 3; },
      [](Application& a) { a.host_exchange.pages[0].size = 3; },
      [](Application& a) { a.host_exchange.attach_order[0] = 1; },
      [](Application& a) { a.host_exchange.calls[0].name = "x"; },
      [](Application& a) { a.host_exchange.calls[0].command = 9; },
      [](Application& a) { a.host_exchange.calls[0].phases = 9; },
      [](Application& a) { a.host_exchange.calls[0].inputs[0].page = 2; },
      [](Application& a) { a.host_exchange.calls[0].inputs[0].page_offset = 2; },
      [](Application& a) { a.host_exchange.calls[0].inputs[0].file_offset = 2; },
      [](Application& a) { a.host_exchange.calls[0].outputs[0].size = 2; },
      [](Application& a) {
        std::swap(a.host_exchange.calls[0].inputs, a.host_exchange.calls[0].outputs);
      },
      [](Application& a) { a.entry_points[0].name = "x"; },
      [](Application& a) { a.entry_points[0].command = 9; },
      [](Application& a) { a.entry_points[1].external_syncs = 9; },
      [](Application& a) { std::swap(a.entry_points[0], a.entry_points[1]); },
      [](Application& a) { a.device_config_writes[0].offset = 0x20; },
      [](Application& a) { a.device_config_writes[0].value = 0; },
      [](Application& a) { std::swap(a.device_config_writes[0], a.device_config_writes[1]); },
  };
  // The set starts with the unchanged sample's digest. insert reports false for any digest already
  // seen, so a change that leaves the digest unchanged, or collides with an earlier change, fails
  // and is named by its index.
  std::set<Digest> digests{testing::sample_application().build_digest()};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Each change starts from a fresh sample, so changes never accumulate.
    Application app = testing::sample_application();
    changes[i](app);
    EXPECT_TRUE(digests.insert(app.build_digest()).second) << "change " << i;
  }
}

}  // namespace
}  // namespace zuv::package
