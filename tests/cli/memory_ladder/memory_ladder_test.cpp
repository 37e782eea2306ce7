// Commands of the real zuv-cli run under address-space limits, rung by rung,
// from the least in which the program starts up to past what each command
// needs. Every run must end one of three ways: as without a limit (status 0,
// the same standard output and output file), with a memory report (status 1,
// "out of memory" or "Cannot allocate memory"), or, only where the address
// space barely holds the program, with the runtime's abort (status 134).
//
// The binary is a release build: a sanitizer build reserves terabytes of
// address space for its shadow memory at start-up, so it cannot run under any
// such limit at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/byte_strings.hpp"
#include "support/compressed_bytes.hpp"
#include "support/elf_writer.hpp"
#include "support/run_binary.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/elf/elf_file.hpp"

namespace zuv::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::CliResult;
using testing::ScratchDir;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
// Rungs this far apart in the last stretch below what a command needs: there
// it fails at its late, small allocations (a compression context, a digest),
// each in a window of a hundred KiB or so. Below that stretch it fails at
// its large buffers, each in a window of megabytes.
constexpr std::uint64_t kFineStep = 24 * kKiB;
constexpr std::uint64_t kFineStretch = 3 * kMiB;
constexpr std::uint64_t kCoarseStep = 320 * kKiB;
// "Barely holds the program": the start-up floor and this much more.
constexpr std::uint64_t kBarely = 128 * kKiB;

// Set when the build is configured; empty where there is no release build.
std::string ladder_binary() { return ZUV_LADDER_BINARY; }

// Runs the release binary, its address space limited to `limit` bytes (none
// when empty).
CliResult run_limited(const std::vector<std::string>& args, std::optional<std::uint64_t> limit) {
  return testing::run_executable(ladder_binary(), args, {"ZUV_LOG=off"}, limit);
}

// The least limit, to kFineStep, between `low` (too little) and `high`
// (enough) at which `enough` holds for the run.
template <typename Predicate>
std::uint64_t least_limit(const std::vector<std::string>& args, std::uint64_t low,
                          std::uint64_t high, Predicate enough) {
  while (high - low > kFineStep) {
    const std::uint64_t middle = low + (high - low) / 2 / 4096 * 4096;
    (enough(run_limited(args, middle)) ? high : low) = middle;
  }
  return high;
}

// The least address space in which the program starts up and answers.
std::uint64_t startup_floor() {
  static const std::uint64_t floor = least_limit(
      {"--version"}, 0, 1024 * kMiB, [](const CliResult& run) { return run.status == 0; });
  return floor;
}

// The limits to try: from the floor up to a fine stretch below what the
// command needs in coarse steps, then in fine steps to past that need.
std::vector<std::uint64_t> rungs(std::uint64_t floor, std::uint64_t need) {
  std::vector<std::uint64_t> limits;
  const std::uint64_t fine_from = need > floor + kFineStretch ? need - kFineStretch : floor;
  for (std::uint64_t limit = floor; limit < fine_from; limit += kCoarseStep) {
    limits.push_back(limit);
  }
  for (std::uint64_t limit = fine_from; limit <= need + 4 * kFineStep; limit += kFineStep) {
    limits.push_back(limit);
  }
  return limits;
}

bool reports_memory(const CliResult& run) {
  return run.err.find("out of memory") != std::string::npos ||
         run.err.find("Cannot allocate memory") != std::string::npos;
}

struct Ladder {
  std::string name;
  std::vector<std::string> args;
  std::filesystem::path output;  // empty: the command writes no file
};

// Climbs the ladder of one command and returns what went wrong, if anything.
std::vector<std::string> climb(const Ladder& ladder) {
  std::vector<std::string> faults;
  const CliResult reference = run_limited(ladder.args, std::nullopt);
  if (reference.status != 0) return {"fails without a limit: " + reference.err};
  Bytes written;
  if (!ladder.output.empty()) written = testing::read_bytes(ladder.output);

  const std::uint64_t floor = startup_floor();
  const std::uint64_t need = least_limit(ladder.args, floor, 4096 * kMiB,
                                         [](const CliResult& run) { return run.status == 0; });
  for (const std::uint64_t limit : rungs(floor, need)) {
    if (!ladder.output.empty()) std::filesystem::remove(ladder.output);
    const CliResult run = run_limited(ladder.args, limit);
    const std::string at = " at " + std::to_string(limit / kKiB) + " KiB: ";
    if (run.status == 0) {
      if (run.out != reference.out) faults.push_back("other output" + at + run.out);
      if (!ladder.output.empty() && testing::read_bytes(ladder.output) != written) {
        faults.push_back("other output file" + at);
      }
    } else if (run.status == 1) {
      if (!reports_memory(run)) faults.push_back("not a memory report" + at + run.err);
    } else if (run.status != 134 || limit >= floor + kBarely) {
      faults.push_back("status " + std::to_string(run.status) + at + run.err);
    }
  }
  return faults;
}

// An object whose compressed .text of 1 MiB holds `start`: a stream of that
// many zero bytes, padded to the section's size, as the linker requires.
Bytes object_with_compressed_text(std::uint32_t type) {
  constexpr std::uint32_t kSize = 1 << 20;
  const Bytes plain(kSize, 0);
  Bytes packed =
      type == elf::kElfCompressZlib ? testing::zlib_packed(plain) : testing::zstd_packed(plain);
  const std::size_t padded = kSize - 12;
  if (type == elf::kElfCompressZstd) {
    packed = testing::joined(
        packed, testing::skippable_frame(static_cast<std::uint32_t>(padded - packed.size())));
  }
  packed.resize(padded, 0);
  testing::ElfWriter writer;
  const std::uint32_t text =
      writer.add_section({.name = ".text",
                          .flags = testing::kTextFlags | elf::kShfCompressed,
                          .data = testing::compressed_section_data(type, kSize, 1, packed)});
  writer.add_symbol(
      {.name = "start", .type = elf::kSttFunc, .shndx = static_cast<std::uint16_t>(text)});
  return writer.build();
}

class MemoryLadder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ladder_binary().empty()) {
      GTEST_SKIP() << "no release build of zuv-cli given (ZUV_LADDER_BINARY)";
    }
    ASSERT_EQ(testing::write_example_inputs(dir_.path().string()), 0);
  }

  std::string in(const std::string& name) const { return (dir_ / name).string(); }

  ScratchDir dir_;
};

TEST_F(MemoryLadder, EveryRunEndsAsWithoutALimitWithAMemoryReportOrBarelyStarted) {
  // The package the walk-through makes from the legacy image, for the readers.
  ASSERT_EQ(run_limited({"package-import-zuvimg", in("legacy.zuvimg"), in("host.manifest"), "-o",
                         in("legacy.zuvpkg")},
                        std::nullopt)
                .status,
            0);
  dir_.write("zlib.o", object_with_compressed_text(elf::kElfCompressZlib));
  dir_.write("zstd.o", object_with_compressed_text(elf::kElfCompressZstd));

  const std::vector<Ladder> ladders{
      {"package-inspect", {"package-inspect", in("legacy.zuvpkg")}, {}},
      {"package-extract-tile",
       {"package-extract-tile", in("legacy.zuvpkg"), "5", "-o", in("tile.bin")},
       in("tile.bin")},
      {"package-import-zuvimg",
       {"package-import-zuvimg", in("legacy.zuvimg"), in("host.manifest"), "-o", in("l.zuvpkg")},
       in("l.zuvpkg")},
      {"package-elf-directory",
       {"package-elf-directory", in("elf-directory"), "-o", in("e.zuvpkg")},
       in("e.zuvpkg")},
      {"object-link zlib",
       {"object-link", in("zlib.o"), "--entry", "start", "-o", in("zlib.img")},
       in("zlib.img")},
      {"object-link zstd",
       {"object-link", in("zstd.o"), "--entry", "start", "-o", in("zstd.img")},
       in("zstd.img")},
  };
  for (const Ladder& ladder : ladders) {
    SCOPED_TRACE(ladder.name);
    EXPECT_EQ(climb(ladder), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zuv::cli
