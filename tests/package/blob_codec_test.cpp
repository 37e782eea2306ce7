#include "zuv/package/blob_codec.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ZUV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUV_ADDRESS_SANITIZER 1
#endif
#endif
#if ZUV_ADDRESS_SANITIZER
// The sanitizer runtime's count (its header ships with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zuv::package {
namespace {

// Bytes the allocator has handed out and not taken back.
std::size_t heap_in_use() {
#if ZUV_ADDRESS_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST(BlobCodec, MemoryFollowsTheOutputNotTheWindowAFrameDeclares) {
  // 13 bytes: a frame without content size that declares a 2 GiB window, then
  // one raw block of 4 bytes.
  const Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xA8, 0x21, 0x00, 0x00, 'a', 'b', 'c', 'd'};
  BlobDecompressor decompressor;
  const std::size_t before = heap_in_use();
  EXPECT_EQ(decompressor.decompress(frame, 16), (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_LT(heap_in_use() - before, std::size_t{1} << 20);
}

}  // namespace
}  // namespace zuv::package
