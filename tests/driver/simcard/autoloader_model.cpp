#include "simcard/autoloader_model.hpp"

#include <fmt/format.h>

#include "simcard/sim_card.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

namespace reg = driver::reg;

constexpr std::uint32_t kZone = 0x02000000;
constexpr std::uint32_t kZoneCommand = 0x00100100;
constexpr std::uint32_t kTileDescriptor = 0x0209C000;
constexpr std::uint32_t kCommandLowBits = 0x1FF;

}  // namespace

void AutoloaderModel::out_of_order(const char* what, std::uint32_t value) {
  card_.violation(fmt::format("autoloader {} 0x{:x} out of order", what, value));
}

void AutoloaderModel::start_busy(std::function<void()> when_done) {
  busy_ = true;
  const std::uint64_t write = card_.host_writes_[reg::kAutoloaderControl];
  card_.after(card_.autoloader_busy_, [this, write, done = std::move(when_done)] {
    busy_ = false;
    // A newer command restarts the work; this one no longer ends anything.
    if (card_.host_writes_[reg::kAutoloaderControl] != write) return;
    card_.registers_[reg::kAutoloaderControl] &= ~reg::kAutoloaderBusy;
    if (done) done();
  });
}

void AutoloaderModel::control_written(std::uint32_t value) {
  if (busy_) card_.violation(fmt::format("autoloader control 0x{:x} written while busy", value));
  if (value == 0) {
    stage_ = Stage::Words;
    words_.clear();
    fifo_ = 0;
    return;
  }
  if ((value & reg::kAutoloaderBusy) == 0) return;
  switch (stage_) {
    case Stage::Free:
      start_busy(nullptr);
      return;
    case Stage::ZoneDescriptor:
      if (value != (kZoneCommand | load_pointer())) out_of_order("zone command", value);
      stage_ = Stage::ZoneLoad;
      start_busy(nullptr);
      return;
    case Stage::TileDescriptor: {
      if ((value & kCommandLowBits) != (reg::kAutoloaderBusy | load_pointer())) out_of_order("tile command", value);
      const std::uint32_t tiles = (value >> 9) + 1;
      stage_ = Stage::TileLoad;
      start_busy([this, tiles] {
        stage_ = Stage::Free;
        installed_.clear();
        for (const std::uint32_t word : words_) {
          for (int i = 0; i < 4; ++i) installed_.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
        installed_tiles_ = tiles;
        if (on_installed_) on_installed_(tiles);
      });
      return;
    }
    default:
      out_of_order("command", value);
      start_busy(nullptr);
  }
}

void AutoloaderModel::descriptor_written(std::uint32_t value) {
  if (stage_ == Stage::Words) {
    const bool whole_kib = !words_.empty() && words_.size() % 256 == 0 && kib() <= 4;
    if (!whole_kib) {
      card_.violation(fmt::format("autoloader given {} bootloader words, not 1 to 4 whole KiB", words_.size()));
    }
    if (fifo_ != 0) card_.violation(fmt::format("autoloader descriptor with {} words still in the FIFO", fifo_));
    if (value != (kZone | (kib() << 10))) out_of_order("zone descriptor", value);
    stage_ = Stage::ZoneDescriptor;
  } else if (stage_ == Stage::ZoneLoad && !busy_) {
    if (value != (kTileDescriptor | kib())) out_of_order("tile descriptor", value);
    stage_ = Stage::TileDescriptor;
  } else if (stage_ != Stage::Free) {
    out_of_order("descriptor", value);
  }
}

void AutoloaderModel::data_written(std::uint32_t value) {
  if (stage_ != Stage::Words) {
    out_of_order("data word", value);
    return;
  }
  if (fifo_ == kFifoWords) card_.violation(fmt::format("autoloader FIFO overflow at word {}", words_.size()));
  ++fifo_;
  words_.push_back(value);
}

void AutoloaderModel::status_read() { fifo_ = 0; }

}  // namespace zuv::simcard
