// Writing and reading a full-size package: 1,472 tiles, each a distinct,
// code-like image of the whole tile memory window (about 940 MB), measured
// against the floor of the same work done with the bare libraries: zstd level
// 3 plus SHA-256 for writing, zstd decompression plus SHA-256 for reading.
//
// Goals: write within 1.3x its floor, read within 1.3x its floor, peak
// resident memory at most 2.5x the image bytes. Each benchmark resets the
// peak before it runs and reports it as a multiple of the image bytes.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/code_like_image.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::package {
namespace {

constexpr std::uint32_t kTiles = 1472;

std::unique_ptr<Application> full_application() {
  auto app = std::make_unique<Application>();
  for (std::uint32_t tile = 0; tile < kTiles; ++tile) {
    const auto blob = app->add_blob(bench::code_like_image(tile, kTileMemorySize));
    const Segment whole{kTileMemoryBase, kTileMemorySize, blob, 0, kTileMemorySize, 7};
    app->tiles.push_back(TileImage{tile, kTileMemoryBase, 0, 0, {whole}});
  }
  app->entry_points.push_back(EntryPoint{"main", 0, 1});
  return app;
}

constexpr double kImageBytes = double(kTiles) * kTileMemorySize;

std::unique_ptr<Application> g_app;
double g_write_floor = 0, g_read_floor = 0;

Application& app() {
  if (!g_app) g_app = full_application();
  return *g_app;
}

std::filesystem::path package_path() {
  return std::filesystem::temp_directory_path() /
         ("zuv_package_bench_" + std::to_string(::getpid()) + ".zpkg");
}

// Removes the package file when the run ends, whichever benchmarks ran.
struct RemovePackageFile {
  ~RemovePackageFile() { std::filesystem::remove(package_path()); }
} g_remove_package_file;

// Peak resident memory (VmHWM), reset before a benchmark runs.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_memory_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double seconds, double floor) {
  state.SetBytesProcessed(static_cast<std::int64_t>(kImageBytes) * state.iterations());
  state.counters["peak_x_image"] = peak_memory_bytes() / kImageBytes;
  if (floor > 0) state.counters["x_floor"] = seconds / state.iterations() / floor;
}

void BM_CompressAndHashFloor(benchmark::State& state) {
  Application& source = app();
  reset_peak_memory();
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  Bytes scratch(ZSTD_compressBound(kTileMemorySize));
  std::size_t compressed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    compressed = 0;
    for (const auto& blob : source.blobs) {
      compressed += ZSTD_compressCCtx(cctx, scratch.data(), scratch.size(), blob.bytes.data(),
                                      blob.bytes.size(), 3);
      unsigned char digest[32];
      SHA256(blob.bytes.data(), blob.bytes.size(), digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  g_write_floor = seconds_since(start) / state.iterations();
  ZSTD_freeCCtx(cctx);
  state.counters["ratio"] = kImageBytes / compressed;
  report(state, 0, 0);
}

void BM_WritePackage(benchmark::State& state) {
  Application& source = app();
  reset_peak_memory();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    write_package(source, OutputFile(package_path().string()));
  }
  report(state, seconds_since(start), g_write_floor);
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(package_path())) / 1e6;
}

void BM_DecompressAndHashFloor(benchmark::State& state) {
  std::vector<Bytes> frames;
  {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    for (const auto& blob : app().blobs) {
      Bytes frame(ZSTD_compressBound(blob.bytes.size()));
      frame.resize(ZSTD_compressCCtx(cctx, frame.data(), frame.size(), blob.bytes.data(),
                                     blob.bytes.size(), 3));
      frames.push_back(std::move(frame));
    }
    ZSTD_freeCCtx(cctx);
  }
  g_app.reset();  // the read side holds only what it reads
  reset_peak_memory();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<Bytes> decoded;
    decoded.reserve(frames.size());
    for (const auto& frame : frames) {
      Bytes out(kTileMemorySize);
      out.resize(ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size()));
      unsigned char digest[32];
      SHA256(out.data(), out.size(), digest);
      benchmark::DoNotOptimize(digest);
      decoded.push_back(std::move(out));
    }
  }
  g_read_floor = seconds_since(start) / state.iterations();
  ZSTD_freeDCtx(dctx);
  report(state, 0, 0);
}

void BM_ReadPackage(benchmark::State& state) {
  g_app.reset();
  reset_peak_memory();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::ifstream in(package_path(), std::ios::binary);
    Application read = read_package(in);
    benchmark::DoNotOptimize(read.blobs.size());
  }
  report(state, seconds_since(start), g_read_floor);
}

BENCHMARK(BM_CompressAndHashFloor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WritePackage)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecompressAndHashFloor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadPackage)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace zuv::package
