/*
 * Checks what a default Application holds and how its blob store behaves. The store keeps each
 * distinct content once, under its SHA-256 digest, and answers with an index into itself. add_blob
 * and add_checked both consult the same digest index. A compile-time concept shows that the store
 * offers no way to add or alter blobs except through its own operations, and hex_digest is checked
 * as digest text.
 */
#include "zuv/package/application.hpp"

#include <gtest/gtest.h>

#include "zuv/common/sha256.hpp"
#include "zuv/package/digest.hpp"

namespace zuv::package {
namespace {

TEST(Application, DefaultIsEmpty) {
  const Application app;
  EXPECT_EQ(app.compiler_version, "0.1.0");
  EXPECT_TRUE(app.blobs.empty() && app.tiles.empty() && app.inputs.empty() && app.outputs.empty() &&
              app.weights.empty() && app.entry_points.empty() && app.device_config_writes.empty());
  EXPECT_EQ(app.host_exchange, HostExchange{});
  EXPECT_EQ(app.host_exchange.startup_mark, 0u);
  EXPECT_EQ(app.host_exchange.command_offset, 0u);
}

TEST(Application, AddBlobStoresEachContentOnce) {
  Application app;
  // add_blob returns the index of the content: new content is appended at the next index, and
  // repeated content gets back the index it already has. So the third call returns 0 and the store
  // holds two blobs.
  EXPECT_EQ(app.add_blob({1, 2, 3}), 0u);
  EXPECT_EQ(app.add_blob({4}), 1u);
  EXPECT_EQ(app.add_blob({1, 2, 3}), 0u);
  ASSERT_EQ(app.blobs.size(), 2u);
  EXPECT_EQ(app.blobs[0].bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(app.blobs[0].digest, sha256(Bytes{1, 2, 3}));

  // Empty content is stored like any other: its first add takes index 2 and a second add returns
  // that same index.
  EXPECT_EQ(app.add_blob({}), 2u);
  EXPECT_EQ(app.add_blob({}), 2u);
  EXPECT_EQ(hex_digest(app.blobs[2].digest),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Application, CheckedBlobsStayUnique) {
  Application app;
  const Digest digest = sha256(Bytes{7});
  EXPECT_TRUE(app.blobs.add_checked(Blob{digest, {7}, {}, {}}));
  // add_checked refuses a blob whose digest is already indexed, returning false and leaving the
  // size at 1.
  EXPECT_FALSE(app.blobs.add_checked(Blob{digest, {7}, {}, {}}));
  EXPECT_EQ(app.blobs.size(), 1u);
  EXPECT_EQ(app.add_blob({7}), 0u);
}

// The store hands out its blobs read-only and grows only through its own
// operations, so nothing can add a blob behind the digest index's back.
template <typename Store>
concept OpenToChange = requires(Store& store, Blob blob) {
  store.push_back(blob);
}
|| requires(Store& store, Blob blob) { store[0] = blob; }
|| requires(Store& store) { store[0].digest[0] = 0; }
|| requires(Store& store) { store.begin()->bytes = SharedBytes(); };
static_assert(!OpenToChange<BlobStore>);
// The concept must accept a plain vector, or the assertion above would pass without proving
// anything.
static_assert(OpenToChange<std::vector<Blob>>);

TEST(HexDigest, WritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_digest(Digest{}), std::string(64, '0'));
  Digest counting;
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex_digest(counting),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

}  // namespace
}  // namespace zuv::package
