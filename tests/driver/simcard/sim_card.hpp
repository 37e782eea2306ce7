#pragma once
// A simulated ZUV card and its kernel driver, behind the driver's platform
// seam. It answers every call synchronously on one thread, on virtual time:
// a register read costs 1 µs and a sleep advances the clock by its length,
// so long waits and time-outs run in microseconds of real time and always
// the same way. Card reactions are scheduled in virtual time (gs1 reads 0
// from 50 µs after the host wrote a mark), so wait loops take their sleep
// path.
//
// It decodes the real request numbers and argument records, keeps a trace of
// everything the driver did, and lists protocol violations. Host memory maps
// are real, so buffers the driver fills can be inspected.
//
// The loader's side of the card lives in two models: the hardware
// autoloader (AutoloaderModel) and the secondary bootloader with the
// application it starts (TileLoaderModel), which rebuilds every tile's
// memory from the batches it is handed. Every tile's debug block lives in
// TileDebugModel. Tests that run an application after its release add an
// application model (DiagnosticModel, OutputModel) that takes over the
// card's reactions to gs1 and gs2.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "simcard/autoloader_model.hpp"
#include "simcard/tile_debug_model.hpp"
#include "simcard/tile_loader_model.hpp"
#include "zuv/driver/platform.hpp"
#include "zuv/driver/requests.hpp"

namespace zuv::simcard {

class DiagnosticModel;
class OutputModel;

using namespace std::chrono_literals;
using driver::Duration;
using driver::Instant;

enum class TraceKind { Open, Close, Map, Unmap, Request, Read, Write, Fence, Sleep, Signals };

struct TraceEvent {
  TraceKind kind;
  std::string text;  // "read 0x302c = 0x5", "request attach-buffer index=0 size=4096", ...
};

class SimCard final : public driver::Platform {
 public:
  static constexpr const char* kNodePath = "/dev/zuv0";
  static constexpr Duration kReadCost = 1us;

  SimCard();
  ~SimCard() override;  // releases real memory still mapped; checks nothing
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  // --- Platform ---
  int open(const char* path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, std::uint64_t request, std::uintptr_t argument) override;
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override;
  int munmap(void* address, std::size_t length) override;
  long page_size() override { return page_size_; }
  std::uint32_t read32(std::byte* window, std::uint32_t offset) override;
  void write32(std::byte* window, std::uint32_t offset, std::uint32_t value) override;
  void full_fence() override;
  int block_all_signals() override;
  Instant now() override { return now_; }
  void sleep_for(Duration duration) override;

  // --- Card model ---
  // Card-side register state (no trace, no reaction).
  std::uint32_t register_value(std::uint32_t offset) const;
  void set_register(std::uint32_t offset, std::uint32_t value);
  // Replaces the card's reaction to host writes of `offset` (called after the
  // value is stored).
  void on_write(std::uint32_t offset, std::function<void(std::uint32_t value)> reaction);
  // Makes host reads of `offset` return what `answer` gives for the stored value.
  void on_read(std::uint32_t offset, std::function<std::uint32_t(std::uint32_t stored)> answer);
  // Runs `action` once `delay` of virtual time has passed.
  void after(Duration delay, std::function<void()> action);
  // The card's answer to a mark (the default reaction of gs1 and gs2, for
  // reactions that add to it): the register clears to 0 after the HSP delay
  // unless the host writes it again first. A zero mark needs no answer.
  void take_mark(std::uint32_t offset, std::uint32_t value);
  Duration elapsed() const { return now_ - start_; }
  // The host memory attached under `index`, if any.
  std::optional<std::span<std::byte>> attached_buffer(std::uint32_t index) const;
  // How long the card takes to clear an HSP register the host wrote a mark
  // to, and to finish an autoloader command.
  void set_hsp_clear_delay(Duration delay) { hsp_clear_delay_ = delay; }
  void set_autoloader_busy_time(Duration time) { autoloader_busy_ = time; }
  void set_page_size(long size) { page_size_ = size; }
  // The hardware autoloader, and the bootloader and application on the tiles.
  AutoloaderModel& autoloader() { return autoloader_; }
  TileLoaderModel& tile_loader() { return tile_loader_; }
  // The debug block of every tile.
  TileDebugModel& tile_debug() { return tile_debug_; }

  // --- Fault switches ---
  // Opening the node fails (ENOENT: the node does not exist).
  void fail_open(int error_number) { open_error_ = error_number; }
  void fail_window_map(int error_number) { window_map_error_ = error_number; }
  void fail_host_map(int error_number) { host_map_error_ = error_number; }
  // `request` returns `result` with errno set to `error_number` (a positive
  // result models a driver that returns a count instead of 0).
  void fail_request(std::uint64_t request, int result, int error_number);
  // The nth attach-buffer request from now on (1 for the next) fails.
  void fail_attach(int nth, int error_number);
  void set_mailbox_reply(const driver::MailboxMessage& reply) { mailbox_reply_ = reply; }
  // The card never reacts to host writes of `offset` (a mark is never taken,
  // the autoloader stays busy).
  void freeze(std::uint32_t offset) { frozen_.insert(offset); }
  // Reads of `offset` always return `value`.
  void stick_register(std::uint32_t offset, std::uint32_t value);
  void fail_signal_blocking(int error_number) { signal_error_ = error_number; }

  // --- Records ---
  const std::vector<TraceEvent>& trace() const { return trace_; }
  std::vector<std::string> trace(std::initializer_list<TraceKind> kinds) const;
  void clear_trace() { trace_.clear(); }
  const std::vector<std::string>& violations() const { return violations_; }
  // What a run left behind: open descriptors, maps and attached buffers.
  std::vector<std::string> leftovers() const;
  bool signals_blocked() const { return signals_blocked_; }

 private:
  friend class AutoloaderModel;
  friend class TileLoaderModel;
  friend class TileDebugModel;
  friend class DiagnosticModel;
  friend class OutputModel;

  struct Mapping {
    std::size_t length;
  };
  struct Attached {
    std::byte* address;
    std::uint32_t size;
  };
  struct Failure {
    int result;
    int error_number;
  };

  void record(TraceKind kind, std::string text);
  void violation(std::string text);
  void advance(Duration duration);
  bool register_access_allowed(std::byte* window, std::uint32_t offset, const char* what);
  void install_default_reactions();
  int request_attach_buffer(std::uintptr_t argument, bool take);
  int request_mailbox(std::uintptr_t argument);
  int fail_with(int error_number);

  Instant start_;
  Instant now_;
  std::multimap<Instant, std::function<void()>> pending_;

  std::map<std::uint32_t, std::uint32_t> registers_;
  std::map<std::uint32_t, std::function<void(std::uint32_t)>> write_reactions_;
  std::map<std::uint32_t, std::function<std::uint32_t(std::uint32_t)>> read_answers_;
  std::map<std::uint32_t, std::uint64_t> host_writes_;  // per register, to cancel stale reactions
  std::set<std::uint32_t> frozen_;
  Duration hsp_clear_delay_ = 50us;
  Duration autoloader_busy_ = 200us;
  long page_size_ = 4096;

  int device_fd_ = -1;
  int next_fd_ = 3;
  bool card_attached_ = false;
  std::byte* window_ = nullptr;
  std::map<std::byte*, Mapping> host_maps_;
  std::map<std::uint32_t, Attached> attached_;
  std::vector<std::string> left_attached_at_close_;
  bool prelude_since_attach_ = false;
  bool signals_blocked_ = false;

  int open_error_ = 0;
  int window_map_error_ = 0;
  int host_map_error_ = 0;
  int signal_error_ = 0;
  std::map<std::uint64_t, Failure> request_failures_;
  int attach_countdown_ = 0;
  int attach_error_ = 0;
  driver::MailboxMessage mailbox_reply_{{0x4078020E, 0, 0, 0, 0}};

  std::vector<TraceEvent> trace_;
  std::vector<std::string> violations_;

  bool fenced_ = false;  // a fence since the last mark on gs1
  AutoloaderModel autoloader_{*this};
  TileLoaderModel tile_loader_{*this};
  TileDebugModel tile_debug_{*this};
};

}  // namespace zuv::simcard
