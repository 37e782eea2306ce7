#include "zuv/package/blob_codec.hpp"

#include <gtest/gtest.h>

#include <cstddef>

#include "zuv/package/package_error.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZUV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZUV_ADDRESS_SANITIZER
#define ZUV_ADDRESS_SANITIZER 0
#endif

#if ZUV_ADDRESS_SANITIZER
// The sanitizer runtime's allocation hooks (its header ships with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace zuv::package {
namespace {

// The largest single allocation made while one of these lives, the zstd
// library's own included. Sanitizer builds see every allocation; other
// builds skip the tests that need this.
class LargestAllocation {
 public:
  LargestAllocation() {
#if ZUV_ADDRESS_SANITIZER
    static const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    (void)installed;
#endif
    largest_ = 0;
    watching_ = true;
  }
  ~LargestAllocation() { watching_ = false; }

  static bool available() { return ZUV_ADDRESS_SANITIZER == 1; }
  std::size_t bytes() const { return largest_; }

 private:
  static void on_malloc(const volatile void*, std::size_t size) {
    if (watching_ && size > largest_) largest_ = size;
  }
  static void on_free(const volatile void*) {}

  static inline bool watching_ = false;
  static inline std::size_t largest_ = 0;
};

TEST(BlobCodec, MemoryFollowsTheOutputNotTheWindowAFrameDeclares) {
  if (!LargestAllocation::available()) GTEST_SKIP() << "needs the sanitizer's allocation hooks";
  // 13 bytes: a frame without content size that declares a 2 GiB window, then
  // one raw block of 4 bytes.
  const Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xA8, 0x21, 0x00, 0x00, 'a', 'b', 'c', 'd'};
  BlobDecompressor decompressor;
  BlobArena arena;
  const LargestAllocation largest;
  EXPECT_EQ(decompressor.decompress(frame, 16, arena), (SharedBytes{'a', 'b', 'c', 'd'}));
  EXPECT_LT(largest.bytes(), std::size_t{1} << 20);
}

TEST(BlobCodec, RetriesStopAtTheMostTheFrameCouldHold) {
  if (!LargestAllocation::available()) GTEST_SKIP() << "needs the sanitizer's allocation hooks";
  // 20 bytes: a frame that declares 511 bytes and whose one compressed block
  // fails as "destination too small" into any output, as a fuzzer found.
  const Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0x60, 0xFF, 0x00, 0x55, 0x00, 0x00,
                    0x10, 0x00, 0x00, 0x01, 0x00, 0xFB, 0x7F, 0x1D, 0x60, 0x01};
  BlobDecompressor decompressor;
  BlobArena arena;
  const LargestAllocation largest;
  EXPECT_THROW(decompressor.decompress(frame, std::uint64_t{256} << 20, arena), PackageError);
  EXPECT_LT(largest.bytes(), std::size_t{4} << 20);
}

}  // namespace
}  // namespace zuv::package
