// Import of a full-size legacy image (1,472 tiles, a 624 KiB template, a small
// distinct patch per tile) next to the floor it cannot beat: copying the
// template once per tile into one buffer, patching it, taking the CRC-32 and
// SHA-256 of every image and compressing it (zstd level 3), as the import
// keeps each image only as the frame the package stores.
//
// Touching fresh memory (the frames an application holds, about 450 MiB)
// costs more than the work itself on some machines, and would be paid again
// whenever the allocator hands freed pages back. So the allocator keeps its
// pages, and every benchmark runs its work once untimed before measuring.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zstd.h>

#include <cstring>

#include "support/zuvimg_writer.hpp"
#include "zuv/common/sha256.hpp"
#include "zuv/package/crc32.hpp"
#include "zuv/package/legacy_image.hpp"

namespace {

using zuv::testing::ZuvimgPatch;
using zuv::testing::ZuvimgTile;
using zuv::testing::ZuvimgWriter;

constexpr std::uint32_t kTiles = 1472;
constexpr std::uint32_t kImageSize = zuv::package::kTileMemorySize;  // 624 KiB

const ZuvimgWriter& writer() {
  static const ZuvimgWriter built = [] {
    ZuvimgWriter w;
    w.image_template.resize(kImageSize);
    for (std::uint32_t i = 0; i < kImageSize; ++i) {
      w.image_template[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    for (std::uint32_t tile = 0; tile < kTiles; ++tile) {
      std::vector<std::uint8_t> id(16, static_cast<std::uint8_t>(tile));
      std::memcpy(id.data(), &tile, sizeof tile);
      w.tiles.push_back(ZuvimgTile{{ZuvimgPatch{0x100 + 64 * tile, id}}});
    }
    return w;
  }();
  return built;
}

const std::vector<std::uint8_t>& image_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return writer().build();
  }();
  return bytes;
}

zuv::package::Application import_image() { return zuv::package::import_zuvimg(image_bytes()); }

void set_counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTiles * kImageSize);
  state.counters["tiles"] = kTiles;
}

void BM_ImportLegacyImage(benchmark::State& state) {
  import_image();  // warm-up
  for (auto _ : state) {
    zuv::package::Application app = import_image();
    benchmark::DoNotOptimize(app.blobs.size());
  }
  set_counters(state);
}
BENCHMARK(BM_ImportLegacyImage)->Unit(benchmark::kMillisecond);

// Copy, patch, CRC-32, SHA-256 and compression of every tile's image in one
// reused buffer, the frame into another. With `keep` set the frames are kept
// until the end of the pass, as an application holds its encoded blobs:
// fresh memory for every frame.
void copy_crc_sha256_compress(bool keep) {
  image_bytes();  // the same allocator settings
  const ZuvimgWriter& w = writer();
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::vector<std::uint8_t> image(kImageSize);
  std::vector<std::uint8_t> frame(ZSTD_compressBound(kImageSize));
  std::vector<std::vector<std::uint8_t>> kept;
  for (std::uint32_t tile = 0; tile < kTiles; ++tile) {
    std::memcpy(image.data(), w.image_template.data(), kImageSize);
    const ZuvimgPatch& patch = w.tiles[tile].patches[0];
    std::memcpy(image.data() + patch.offset, patch.data.data(), patch.data.size());
    benchmark::DoNotOptimize(zuv::package::crc32(image));
    benchmark::DoNotOptimize(zuv::sha256(image));
    const std::size_t size =
        ZSTD_compressCCtx(cctx, frame.data(), frame.size(), image.data(), image.size(), 3);
    if (keep) kept.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
  }
  ZSTD_freeCCtx(cctx);
}

void copy_crc_sha256_compress(benchmark::State& state, bool keep) {
  copy_crc_sha256_compress(keep);  // warm-up
  for (auto _ : state) copy_crc_sha256_compress(keep);
  set_counters(state);
}

void BM_CopyCrcSha256CompressFloor(benchmark::State& state) {
  copy_crc_sha256_compress(state, false);
}
BENCHMARK(BM_CopyCrcSha256CompressFloor)->Unit(benchmark::kMillisecond);

void BM_CopyCrcSha256CompressKeepingFrames(benchmark::State& state) {
  copy_crc_sha256_compress(state, true);
}
BENCHMARK(BM_CopyCrcSha256CompressKeepingFrames)->Unit(benchmark::kMillisecond);

}  // namespace
