// Import of a full-size legacy image (1,472 tiles, a 624 KiB template, a small
// distinct patch per tile) next to the floor it cannot beat: copying the
// template once per tile, patching it, and taking the CRC-32 and SHA-256 of
// every image.
//
// Touching about 900 MiB of fresh memory (the distinct images an application
// holds) costs more than the work itself on some machines, and would be paid
// again whenever the allocator hands freed pages back. So the allocator keeps
// its pages, and every benchmark runs its work once untimed before measuring.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>

#include "support/zuvimg_writer.hpp"
#include "zuv/package/crc32.hpp"
#include "zuv/package/digest.hpp"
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

// Copy, patch, CRC-32 and SHA-256 of every tile's image. With `keep` set the
// images are kept until the end of the pass, as an application holds its
// blobs: fresh memory for every image instead of one reused buffer.
void copy_crc_sha256(bool keep) {
  image_bytes();  // the same allocator settings
  const ZuvimgWriter& w = writer();
  std::vector<std::vector<std::uint8_t>> kept;
  for (std::uint32_t tile = 0; tile < kTiles; ++tile) {
    std::vector<std::uint8_t> image(w.image_template.begin(), w.image_template.end());
    const ZuvimgPatch& patch = w.tiles[tile].patches[0];
    std::memcpy(image.data() + patch.offset, patch.data.data(), patch.data.size());
    benchmark::DoNotOptimize(zuv::package::crc32(image));
    benchmark::DoNotOptimize(zuv::package::sha256(image));
    if (keep) kept.push_back(std::move(image));
  }
}

void copy_crc_sha256(benchmark::State& state, bool keep) {
  copy_crc_sha256(keep);  // warm-up
  for (auto _ : state) copy_crc_sha256(keep);
  set_counters(state);
}

void BM_CopyCrcSha256Floor(benchmark::State& state) { copy_crc_sha256(state, false); }
BENCHMARK(BM_CopyCrcSha256Floor)->Unit(benchmark::kMillisecond);

void BM_CopyCrcSha256KeepingImages(benchmark::State& state) { copy_crc_sha256(state, true); }
BENCHMARK(BM_CopyCrcSha256KeepingImages)->Unit(benchmark::kMillisecond);

}  // namespace
