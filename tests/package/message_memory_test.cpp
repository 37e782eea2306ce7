#include "zuv/package/message_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

namespace zuv::package {
namespace {

TEST(MappedWords, ComesZeroFilledOrNotAtAll) {
  MappedWords words(3 << 18);  // 6 MiB: asks for huge pages
  ASSERT_EQ(words.size(), 3u << 18);
  const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
  EXPECT_TRUE(std::all_of(bytes, bytes + words.size() * 8, [](unsigned char b) { return b == 0; }));

  MappedWords moved = std::move(words);
  EXPECT_EQ(words.data(), nullptr);
  EXPECT_EQ(moved.size(), 3u << 18);

  EXPECT_THROW(MappedWords(std::size_t{1} << 60), std::bad_alloc);
}

TEST(MappedMessageBuilder, SegmentsGrowWithTheMessage) {
  MappedMessageBuilder message;
  auto root = message.initRoot<capnp::AnyPointer>();
  root.initAs<capnp::List<std::uint64_t>>(1 << 20);  // 8 MiB, beyond the first segment
  const auto segments = message.getSegmentsForOutput();
  ASSERT_GE(segments.size(), 2u);
  EXPECT_GE(segments[1].size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace zuv::package
