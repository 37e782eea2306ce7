#pragma once
// Where the wall time of a load goes, told apart from the outside: a
// platform that forwards every call to the card behind it and watches the
// calls the loader makes. The transport's mapping (pre-faulted, so zeroed by
// the kernel) and its unmapping are timed as they happen; the full fence
// that ends each batch and the one after the 0xFF fill cut the rest into
// batches and the fill; time inside register accesses and requests is the
// card's (the simulated card checks a batch when it is handed over).
#include <chrono>
#include <cstddef>
#include <vector>

#include "zuv/driver/platform.hpp"

namespace zuv::bench {

// Seconds summed over the loads timed so far.
struct LoadPhaseTotals {
  double map = 0;            // mapping the transport
  double first_batch = 0;    // batch 0, which also takes the transport's pages in
  double later_batches = 0;  // every other batch: framing and copying
  double fill = 0;           // the 0xFF fill after the last batch
  double unmap = 0;          // unmapping the transport
  double card = 0;           // inside the card's registers and requests
  double total = 0;          // the whole load
  std::size_t loads = 0;
  std::size_t later_batch_count = 0;

  // Everything the phases above leave: validation, the bootloader's words,
  // logging, the buffers' set-up and release.
  double other() const { return total - map - first_batch - later_batches - fill - unmap - card; }
  // The loader's own share: the whole load but the card's time.
  double own() const { return total - card; }

  LoadPhaseTotals& operator+=(const LoadPhaseTotals& other);
};

class LoadPhases final : public driver::Platform {
 public:
  explicit LoadPhases(driver::Platform& card) : card_(card) {}

  // Runs `load` (one whole load through this platform) and adds its phases.
  template <typename Load>
  void time_load(Load&& load) {
    begin();
    load();
    end();
  }

  const LoadPhaseTotals& totals() const { return totals_; }

  int open(const char* path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, std::uint64_t request, std::uintptr_t argument) override;
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
             off_t offset) override;
  int munmap(void* address, std::size_t length) override;
  long page_size() override;
  std::uint32_t read32(std::byte* window, std::uint32_t offset) override;
  void write32(std::byte* window, std::uint32_t offset, std::uint32_t value) override;
  void full_fence() override;
  int block_all_signals() override;
  driver::Instant now() override;
  void sleep_for(driver::Duration duration) override;

 private:
  using Clock = std::chrono::steady_clock;

  void begin();
  void end();
  // Adds the time since `since` to the card's share and returns the call's result.
  template <typename Result>
  Result in_card(Clock::time_point since, Result result);

  driver::Platform& card_;
  LoadPhaseTotals totals_;
  Clock::time_point load_start_;
  void* transport_ = nullptr;
  // The last cut (the transport mapped, or a fence) and the card's time since.
  Clock::time_point cut_;
  double card_since_cut_ = 0;
  // The loader's own time between consecutive cuts of this load.
  std::vector<double> intervals_;
};

}  // namespace zuv::bench
