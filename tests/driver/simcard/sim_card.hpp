#pragma once
// A simulated ZUV card and its kernel driver, behind the driver's platform
// seam. It answers every call synchronously on one thread, on virtual time:
// a register read costs 1 µs and a sleep advances the clock by its length,
// so long waits and time-outs run in microseconds of real time and always
// the same way. Card reactions are scheduled in virtual time (gs1 reads 0
// from 50 µs after the host wrote a mark), so wait loops take their sleep
// path.
//
// It knows the card from its own description (card_protocol.hpp), never
// from the host driver's headers: it decodes the request numbers and the
// bytes of the records passed with them itself, keeps a trace of everything
// the driver did, and lists every protocol violation with what it expected
// and what arrived. Host memory maps are real, so buffers the driver fills
// can be inspected.
//
// The loader's side of the card lives in two models: the hardware
// autoloader (AutoloaderModel) and the secondary bootloader with the
// application it starts (TileLoaderModel), which rebuilds every tile's
// memory from the batches it is handed. Every tile's debug block lives in
// TileDebugModel. Tests that run an application after its release add an
// application model (DiagnosticModel, OutputModel, HostExchangeModel) that
// takes over the card's reactions to gs1 and gs2.
//
// Beyond its models, the card holds the host to the rules of the whole run:
// the start-up request order, the control-unit reset and its reply (a
// start-up that goes on past a wrong reply, or ends at a right one, is a
// violation); the replay of the configuration image the host was given,
// right after the start-up (ConfigurationModel), then the install of the
// bootloader it was given; host buffers that start on a page boundary of
// their host memory and share no byte; once the loader has begun, no
// register outside the card's map; no mark on gs1 before the card took the
// previous one; waits that poll every 100 µs, stop at the value they wait
// for and give up within the protocol's time (a host that polls far beyond
// it is stopped with an exception, as the simulation would otherwise run for
// hours of virtual time).
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "simcard/autoloader_model.hpp"
#include "simcard/card_protocol.hpp"
#include "simcard/configuration_model.hpp"
#include "simcard/tile_debug_model.hpp"
#include "simcard/tile_loader_model.hpp"
#include "zuv/driver/platform.hpp"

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
  ~SimCard() override;  // releases real memory still mapped; logs what was left (findings_log.hpp)
  SimCard(const SimCard&) = delete;
  SimCard& operator=(const SimCard&) = delete;

  // --- Platform ---
  int open(const char* path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, std::uint64_t request, std::uintptr_t argument) override;
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
             off_t offset) override;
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
  // For reactions to a host write: whether the host fenced between its
  // previous write of the same register and this one.
  bool fenced_before_write() const { return fenced_before_write_; }
  // The buffer indices attached since the last detach-all, in order.
  const std::vector<std::uint32_t>& attached_since_detach_all() const { return attach_history_; }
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
  // The configuration image the host replays after its start-up.
  ConfigurationModel& configuration() { return configuration_; }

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
  void set_mailbox_reply(const card::MailboxWords& reply) { mailbox_reply_ = reply; }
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
  // The violations so far, which the card then forgets (for tests that
  // break a rule on purpose).
  std::vector<std::string> take_violations() { return std::exchange(violations_, {}); }
  // What a run left behind: open descriptors, maps, attached buffers and
  // contexts the host stopped and never resumed.
  std::vector<std::string> leftovers() const;
  bool signals_blocked() const { return signals_blocked_; }

 private:
  friend class AutoloaderModel;
  friend class ConfigurationModel;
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

  // A run of host reads of one register with nothing but sleeps between.
  struct Poll {
    std::uint32_t offset = 0;
    Instant started{};
    std::uint32_t last_value = 0;
    bool slept = false;  // the host slept since the last read
    bool ever_slept = false;
    bool reread = false;  // reported as going on after its end
  };

  void record(TraceKind kind, std::string text);
  void violation(std::string text);
  void advance(Duration duration);
  bool register_access_allowed(std::byte* window, std::uint32_t offset, const char* what);
  void install_default_reactions();
  int request_attach_buffer(std::uintptr_t argument, bool take);
  int request_mailbox(std::uintptr_t argument);
  int request_value(std::uint64_t number, std::uintptr_t argument, bool failing);
  void start_up_request(std::uint64_t number);
  int fail_with(int error_number);
  // The host did something other than poll a register.
  void end_poll() { poll_.reset(); }
  void polled(std::uint32_t offset, std::uint32_t value);
  void check_known_register(std::uint32_t offset, const char* what);
  // Whether a fault switch is set: the host then has a reason to stop short.
  bool made_faults() const;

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
  // Attach requests since the last detach-all, by index, in order.
  std::vector<std::uint32_t> attach_history_;
  // The loader has begun: from here on only registers of the card's map.
  bool protocol_started_ = false;
  std::set<std::uint32_t> unknown_reported_;
  // Position in the start-up request sequence (0: not in it).
  std::size_t start_up_step_ = 0;
  bool reset_refused_ = false;  // the reply to the start-up's reset was not the reset reply
  bool started_up_ = false;     // the start-up's last request succeeded
  bool reset_answered_ =
      false;  // the last request was the start-up's reset, answered with the reset reply
  std::optional<Poll> poll_;
  std::uint64_t fences_ = 0;
  std::map<std::uint32_t, std::uint64_t> fences_at_write_;
  bool fenced_before_write_ = false;

  int open_error_ = 0;
  int window_map_error_ = 0;
  int host_map_error_ = 0;
  int signal_error_ = 0;
  std::set<std::uint32_t> stuck_;
  std::map<std::uint64_t, Failure> request_failures_;
  int attach_countdown_ = 0;
  int attach_error_ = 0;
  card::MailboxWords mailbox_reply_ = card::kResetRequest;

  std::vector<TraceEvent> trace_;
  std::vector<std::string> violations_;

  AutoloaderModel autoloader_{*this};
  TileLoaderModel tile_loader_{*this};
  TileDebugModel tile_debug_{*this};
  ConfigurationModel configuration_{*this};
};

}  // namespace zuv::simcard
