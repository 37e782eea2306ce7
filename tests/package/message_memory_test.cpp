/*
 * Tests the memory holders behind package messages: zero-filled word mappings that can be moved, a
 * message builder whose segments grow, and a blob arena. The arena hands out room with reserve,
 * keeps part of it with commit, and can give back only the most recent commit.
 */
#include "zuv/package/message_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "zuv/package/blob_arena.hpp"

namespace zuv::package {
namespace {

TEST(MappedWords, ComesZeroFilledOrNotAtAll) {
  MappedWords words(3 << 18);  // 6 MiB: asks for huge pages
  ASSERT_EQ(words.size(), 3u << 18);
  const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
  // size() counts 8-byte words, so the zero check covers size() * 8 bytes.
  EXPECT_TRUE(std::all_of(bytes, bytes + words.size() * 8, [](unsigned char b) { return b == 0; }));

  MappedWords moved = std::move(words);
  // A moved-from MappedWords holds a null data pointer.
  EXPECT_EQ(words.data(), nullptr);
  EXPECT_EQ(moved.size(), 3u << 18);

  // A request for 2^60 words, which is 2^63 bytes, must throw bad_alloc.
  EXPECT_THROW(MappedWords(std::size_t{1} << 60), std::bad_alloc);
}

TEST(MappedMessageBuilder, SegmentsGrowWithTheMessage) {
  MappedMessageBuilder message;
  auto root = message.initRoot<capnp::AnyPointer>();
  root.initAs<capnp::List<std::uint64_t>>(1 << 20);  // 8 MiB, beyond the first segment
  const auto segments = message.getSegmentsForOutput();
  ASSERT_GE(segments.size(), 2u);
  // The second segment must hold at least the list's 2^20 words.
  EXPECT_GE(segments[1].size(), std::size_t{1} << 20);
}

TEST(BlobArena, BlobsKeepTheirBlocksAndNeverOverlap) {
  std::vector<SharedBytes> blobs;
  {
    BlobArena arena;
    // Small blobs share a block; one larger than a block gets its own.
    for (std::size_t size :
         {std::size_t{100}, std::size_t{1} << 20, std::size_t{100} << 20, std::size_t{3}}) {
      // Reserving 10 bytes more than is committed checks that commit keeps only the requested
      // size. Filling each blob with its index plus 1 exposes any overlap.
      const std::span<std::uint8_t> room = arena.reserve(size + 10);
      std::fill(room.begin(), room.end(), static_cast<std::uint8_t>(blobs.size() + 1));
      blobs.push_back(arena.commit(size));
    }
  }
  // The arena is already destroyed here, so each blob must keep its own block alive.
  ASSERT_EQ(blobs.size(), 4u);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const auto expected = static_cast<std::uint8_t>(i + 1);
    EXPECT_TRUE(std::all_of(blobs[i].begin(), blobs[i].end(), [&](std::uint8_t b) {
      return b == expected;
    })) << i;
  }
  EXPECT_EQ(blobs[1].size(), std::size_t{1} << 20);
}

TEST(BlobArena, OnlyTheLastCommitIsTakenBack) {
  BlobArena arena;
  const auto commit_filled = [&](std::size_t size, std::uint8_t value) {
    std::ranges::fill(arena.reserve(size), value);
    return arena.commit(size);
  };
  const SharedBytes first = commit_filled(100, 1);
  const SharedBytes second = commit_filled(50, 2);
  // Neither call has an effect: first is not the last commit, and the second call passes bytes
  // that do not belong to the arena.
  arena.take_back(first);              // not the last commit
  arena.take_back(SharedBytes{2, 2});  // not the arena's
  EXPECT_NE(arena.reserve(50).data(), second.data());

  arena.take_back(second);
  const SharedBytes third = commit_filled(50, 3);
  // Once the last commit is taken back, the next commit reuses its address.
  EXPECT_EQ(third.data(), second.data());
  // The earlier commit's bytes stay untouched.
  EXPECT_TRUE(std::ranges::all_of(first, [](std::uint8_t b) { return b == 1; }));
}

}  // namespace
}  // namespace zuv::package
