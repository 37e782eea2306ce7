/*
 * Carries out each platform call of the simulated card in the same way: record it in the trace,
 * check it against the protocol rules, collect each broken rule as a violation, then answer. Every
 * call except a register read or a sleep ends the poll in progress. Virtual time moves only
 * through reads (kReadCost) and sleeps, and advance runs the reactions scheduled with after in
 * time order. A host write is stored first, then handed to the on_write reaction for its offset or
 * to the tile debug model. A request moves the start-up state machine before it runs. The
 * destructor logs leftovers and releases the real memory mappings.
 */
#include "simcard/sim_card.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "simcard/findings_log.hpp"
#include "zuv/common/little_endian.hpp"

namespace zuv::simcard {
namespace {

namespace request = card::request;

// Every bit set, so that a load's change to ccsr shows in each of them.
constexpr std::uint32_t kPowerOnCcsr = 0xFFFFFFFF;

// Initialisation: stop monitoring, reset the control unit through the
// mailbox, then the remaining requests in this order.
constexpr std::uint64_t kStartUp[] = {request::kStopMonitoring,  request::kMailbox,
                                      request::kStartMonitoring, request::kAccumulateErrors,
                                      request::kNotifyReset,     request::kSetSecondaryId};

// A host poll may overrun its time-out by one interval and a read.
constexpr Duration kPollSlack = std::chrono::milliseconds(1);

// ioctl treats nullptr as an unknown request and fails it with ENOTTY, so a request the card
// should accept needs a case here.
const char* request_name(std::uint64_t number) {
  switch (number) {
    case request::kAttach:
      return "attach";
    case request::kSetId:
      return "set-id";
    case request::kAttachBuffer:
      return "attach-buffer";
    case request::kDetachBuffer:
      return "detach-buffer";
    case request::kDetachAllBuffers:
      return "detach-all";
    case request::kMailbox:
      return "mailbox";
    case request::kStopMonitoring:
      return "stop-monitoring";
    case request::kStartMonitoring:
      return "start-monitoring";
    case request::kAccumulateErrors:
      return "accumulate-errors";
    case request::kNotifyReset:
      return "notify-reset";
    case request::kSetSecondaryId:
      return "set-secondary-id";
    default:
      return nullptr;
  }
}

// Records reach the card as the bytes at the address passed with a request;
// they are little-endian.
template <std::unsigned_integral Word>
Word little_endian(std::uintptr_t address, std::size_t at) {
  return load_le<Word>(reinterpret_cast<const std::uint8_t*>(address) + at);
}

void put_little_endian(std::uintptr_t address, std::size_t at, std::uint32_t value) {
  store_le(reinterpret_cast<std::uint8_t*>(address) + at, value);
}

// Known means: a named register, one of the kExchangeBuffers exchange-buffer registers, or any
// offset from kDebugBase up. register_access_allowed has already capped offsets at kLastRegister.
bool known_register(std::uint32_t offset) {
  switch (offset) {
    case card::kCcsr:
    case card::kAutoloaderControl:
    case card::kAutoloaderDescriptor:
    case card::kAutoloaderData:
    case card::kGs1:
    case card::kGs2:
    case card::kAttachPrelude:
      return true;
    default:
      break;
  }
  for (std::uint32_t n = 0; n < card::kExchangeBuffers; ++n) {
    if (offset == card::exchange_buffer_register(n)) return true;
  }
  return offset >= card::kDebugBase;  // the tile debug blocks fill the rest of the window
}

// The value that ends a host wait on `offset`: the card clears an HSP
// register to 0 and the autoloader's busy bit when done.
bool wait_is_over(std::uint32_t offset, std::uint32_t value) {
  // Only the mark bits count for gs1 and gs2. Any other register never ends a wait, so polled
  // never reports a reread on it.
  if (offset == card::kGs1 || offset == card::kGs2) return (value & card::kMarkMask) == 0;
  if (offset == card::kAutoloaderControl) return (value & card::kAutoloaderBusy) == 0;
  return false;
}

// Example: a count of 100000 prints as "100us", and 1500 prints as "1500ns".
std::string duration_text(Duration duration) {
  const auto ns = duration.count();
  if (ns % 1000 == 0) return fmt::format("{}us", ns / 1000);
  return fmt::format("{}ns", ns);
}

}  // namespace

// now_ starts equal to start_, so elapsed() begins at zero.
SimCard::SimCard() : start_(Instant{} + std::chrono::hours(1)), now_(start_) {
  // Every other register reads 0 until written, through register_value's default.
  registers_[card::kCcsr] = kPowerOnCcsr;
  install_default_reactions();
  record_card_use();
}

SimCard::~SimCard() {
  // Leftovers are logged as findings before the real mappings are released.
  for (const std::string& left : leftovers()) record_finding(left);
  if (window_ != nullptr) ::munmap(window_, card::kWindowBytes);
  for (const auto& [address, mapping] : host_maps_) ::munmap(address, mapping.length);
}

void SimCard::record(TraceKind kind, std::string text) {
  trace_.push_back({kind, std::move(text)});
}

void SimCard::violation(std::string text) {
  record_finding(text);
  violations_.push_back(std::move(text));
}

// Follows the system-call convention of returning -1 with errno set, so callers can write return
// fail_with(code).
int SimCard::fail_with(int error_number) {
  errno = error_number;
  return -1;
}

void SimCard::advance(Duration duration) {
  now_ += duration;
  // Reactions may schedule further reactions; take them strictly in time order.
  while (!pending_.empty() && pending_.begin()->first <= now_) {
    // The action is moved out and erased before it runs, so it runs exactly once even if it
    // schedules more.
    auto action = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    action();
  }
}

void SimCard::after(Duration delay, std::function<void()> action) {
  // A zero delay still waits for the next read or sleep, because only advance runs pending
  // actions.
  pending_.emplace(now_ + delay, std::move(action));
}

// --- Device node ---

int SimCard::open(const char* path, int flags) {
  record(TraceKind::Open, fmt::format("open {} flags=0x{:x}", path, flags));
  end_poll();
  // A wrong flag is only recorded; the open goes on.
  if (flags != (O_RDWR | O_CLOEXEC))
    violation(fmt::format("device node opened with flags 0x{:x}", flags));
  // fail_open wins over a wrong path. There is one device descriptor at a time, and numbers from 3
  // up are never reused.
  if (open_error_ != 0) return fail_with(open_error_);
  if (std::strcmp(path, kNodePath) != 0) return fail_with(ENOENT);
  if (device_fd_ >= 0) return fail_with(EBUSY);
  device_fd_ = next_fd_++;
  return device_fd_;
}

// A real close or munmap is free to change errno even when it succeeds; so
// does the simulation, so that a caller reading errno too late is caught.
constexpr int kClobberedErrno = EINTR;

int SimCard::close(int fd) {
  record(TraceKind::Close, fmt::format("close {}", fd));
  end_poll();
  // errno is set before any check, so even a successful close leaves EINTR behind.
  errno = kClobberedErrno;
  if (fd != device_fd_ || fd < 0) {
    violation(fmt::format("close of descriptor {} that is not open", fd));
    return fail_with(EBADF);
  }
  if (window_ != nullptr)
    violation("device node closed with the configuration window still mapped");
  if (started_up_) configuration_.host_went_on("closed the device node");
  // The check is skipped when a fault switch is set, since the host then has a reason to stop
  // short.
  if (started_up_ && configuration_.replayed() && autoloader_.install_owed() && !made_faults()) {
    violation(
        "host closed the device node after its start-up and configuration without installing the bootloader "
        "it was given");
  }
  started_up_ = false;
  // start_up_step_ is 2 only right after the start-up's mailbox. reset_answered_ holds only if
  // that mailbox was the last request and got the reset reply, so closing here ends a start-up at
  // a right reply.
  if (start_up_step_ == 2 && reset_answered_) {
    violation(fmt::format(
        "start-up ended after the control unit answered its reset with 0x{:x}, a reset reply",
        mailbox_reply_[0]));
  }
  // Closing detaches implicitly. Each buffer still attached is kept as a leftover string, and
  // leftovers() reports them later.
  for (const auto& [index, buffer] : attached_) {
    left_attached_at_close_.push_back(fmt::format("host buffer {} still attached at close", index));
  }
  attached_.clear();
  device_fd_ = -1;
  // After a reopen, register access is refused again until a new attach request succeeds.
  card_attached_ = false;
  return 0;
}

void* SimCard::mmap(void* address, std::size_t length, int protection, int flags, int fd,
                    off_t offset) {
  end_poll();
  // A negative descriptor means host memory. It is really mapped and recorded by its start, so
  // munmap and attach-buffer can check addresses against it.
  if (fd < 0) {
    record(TraceKind::Map, fmt::format("map host {}", length));
    if (flags != (MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE) ||
        protection != (PROT_READ | PROT_WRITE) || offset != 0) {
      violation(fmt::format(
          "host memory mapped with protection 0x{:x} flags 0x{:x} offset {}, expected private "
          "anonymous pre-faulted read-write memory at offset 0",
          protection, flags, offset));
    }
    // The wanted failure comes after the flag check, so a bad request is still reported.
    if (host_map_error_ != 0) {
      errno = host_map_error_;
      return MAP_FAILED;
    }
    void* memory = ::mmap(address, length, protection, flags, fd, offset);
    if (memory != MAP_FAILED) host_maps_[static_cast<std::byte*>(memory)] = {length};
    return memory;
  }

  record(TraceKind::Map, fmt::format("map window {}", length));
  if (fd != device_fd_) {
    violation(fmt::format("map of descriptor {} that is not open", fd));
    errno = EBADF;
    return MAP_FAILED;
  }
  if (length != card::kWindowBytes || offset != 0 || protection != (PROT_READ | PROT_WRITE) ||
      flags != MAP_SHARED) {
    violation(fmt::format(
        "configuration window mapped as length 0x{:x} offset {} protection 0x{:x} flags 0x{:x}, "
        "expected length 0x{:x} offset 0 shared read-write",
        length, offset, protection, flags, card::kWindowBytes));
  }
  // Only one window at a time: a second map fails with EBUSY.
  if (window_map_error_ != 0 || window_ != nullptr) {
    errno = window_map_error_ != 0 ? window_map_error_ : EBUSY;
    return MAP_FAILED;
  }
  // Real memory stands for the window so that its address is a real one;
  // register values live in the card model.
  void* memory = ::mmap(nullptr, card::kWindowBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return MAP_FAILED;
  window_ = static_cast<std::byte*>(memory);
  return memory;
}

int SimCard::munmap(void* address, std::size_t length) {
  end_poll();
  errno = kClobberedErrno;
  auto* start = static_cast<std::byte*>(address);
  // The window is recognised by its address. A wrong length is reported, but the whole window is
  // still released.
  if (start != nullptr && start == window_) {
    record(TraceKind::Unmap, fmt::format("unmap window {}", length));
    if (length != card::kWindowBytes) {
      violation(fmt::format("configuration window unmapped with length 0x{:x}, mapped with 0x{:x}",
                            length, card::kWindowBytes));
    }
    ::munmap(window_, card::kWindowBytes);
    window_ = nullptr;
    return 0;
  }
  record(TraceKind::Unmap, fmt::format("unmap host {}", length));
  const auto found = host_maps_.find(start);
  // A host unmap must match one whole mapping in start and length. A partial unmap fails with
  // EINVAL and releases nothing.
  if (found == host_maps_.end() || found->second.length != length) {
    violation(fmt::format("unmap of {} bytes that were not mapped as one host buffer", length));
    return fail_with(EINVAL);
  }
  for (const auto& [index, buffer] : attached_) {
    // These are half-open ranges. Example: a buffer at start+4096 of size 4096 overlaps an unmap
    // of 8192 bytes from start. The memory is still unmapped after the report.
    if (buffer.address < start + length && start < buffer.address + buffer.size) {
      violation(fmt::format("host memory unmapped while attached as host buffer {}", index));
    }
  }
  host_maps_.erase(found);
  return ::munmap(address, length);
}

// --- Requests ---

void SimCard::fail_request(std::uint64_t number, int result, int error_number) {
  // A later call for the same number replaces the earlier failure.
  request_failures_[number] = {result, error_number};
}

void SimCard::fail_attach(int nth, int error_number) {
  // Example: with nth 2, the next valid attach counts down to 1 and succeeds, and the one after it
  // reaches 0 and fails with attach_error_.
  attach_countdown_ = nth;
  attach_error_ = error_number;
}

int SimCard::ioctl(int fd, std::uint64_t number, std::uintptr_t argument) {
  end_poll();
  if (fd != device_fd_ || fd < 0) {
    record(TraceKind::Request, fmt::format("request 0x{:x} on descriptor {}", number, fd));
    violation(fmt::format("request 0x{:x} on descriptor {} that is not open", number, fd));
    return fail_with(EBADF);
  }
  const char* name = request_name(number);
  if (name == nullptr) {
    record(TraceKind::Request, fmt::format("request 0x{:x}", number));
    violation(fmt::format("unknown request 0x{:x}", number));
    return fail_with(ENOTTY);
  }
  if (started_up_) configuration_.host_went_on(fmt::format("sent the request {}", name));
  // This runs before the request itself. A mailbox received at step 1 has already moved the step
  // to 2 when request_mailbox checks for the reset.
  start_up_request(number);
  const auto failure = request_failures_.find(number);
  const bool failing = failure != request_failures_.end();
  int result = 0;
  switch (number) {
    case request::kAttachBuffer:
      // With a failure switched on, the attach is validated but not stored. The mailbox and
      // detach-buffer cases still take effect before the failure is returned.
      result = request_attach_buffer(argument, !failing);
      break;
    case request::kMailbox:
      result = request_mailbox(argument);
      break;
    case request::kSetSecondaryId: {
      const auto id = little_endian<std::uint32_t>(argument, 0);
      record(TraceKind::Request, fmt::format("request set-secondary-id {}", id));
      if (id != 0)
        violation(fmt::format("request set-secondary-id with the ID {}, expected 0", id));
      break;
    }
    case request::kDetachBuffer: {
      record(TraceKind::Request, fmt::format("request detach-buffer {}", argument));
      const auto index = static_cast<std::uint32_t>(argument);
      if (index == card::kTransportIndex && attached_.contains(index))
        tile_loader_.buffer0_detached();
      // The driver refuses an index it does not hold; callers ignore the result.
      if (attached_.erase(index) == 0) result = fail_with(EINVAL);
      break;
    }
    default:
      result = request_value(number, argument, failing);
  }
  // started_up_ follows only the outcome of set-secondary-id, whatever came before it.
  if (number == request::kSetSecondaryId) started_up_ = !failing;
  // A start-up whose reset the control unit answered goes on to its remaining requests.
  reset_answered_ =
      number == request::kMailbox && start_up_step_ == 2 && !failing && !reset_refused_;
  if (failing) {
    errno = failure->second.error_number;
    return failure->second.result;
  }
  // A failed attach returns earlier, so register access stays refused.
  if (number == request::kAttach && result == 0) card_attached_ = true;
  return result;
}

// The requests that carry the value 0.
int SimCard::request_value(std::uint64_t number, std::uintptr_t argument, bool failing) {
  const char* name = request_name(number);
  record(TraceKind::Request, fmt::format("request {} {}", name, argument));
  if (argument != 0)
    violation(fmt::format("request {} with argument {}, expected 0", name, argument));
  if (number == request::kDetachAllBuffers && !failing) {
    // The tile loader hears of buffer 0 only if it was attached.
    if (attached_.contains(card::kTransportIndex)) tile_loader_.buffer0_detached();
    attached_.clear();
    // The attach history restarts here.
    attach_history_.clear();
  }
  return 0;
}

void SimCard::start_up_request(std::uint64_t number) {
  // Requests outside kStartUp leave the step alone.
  const auto* step = std::find(std::begin(kStartUp), std::end(kStartUp), number);
  if (step == std::end(kStartUp)) return;
  const auto position = static_cast<std::size_t>(step - std::begin(kStartUp));
  // Stop-monitoring restarts the sequence at any point, forgetting the previous reply.
  if (position == 0) {
    started_up_ = false;
    start_up_step_ = 1;
    reset_refused_ = false;
    return;
  }
  if (number == request::kStartMonitoring && start_up_step_ == 2 && reset_refused_) {
    violation(fmt::format(
        "start-up went on after the control unit answered its reset with 0x{:x}, expected the "
        "high half 0x{:x}",
        mailbox_reply_[0], card::kResetRequest[0] >> 16));
  }
  // A mailbox transaction outside the start-up carries whatever it likes.
  if (number == request::kMailbox && start_up_step_ == 0) return;
  // The step follows the request that came, even out of order. Example: at step 3 a notify-reset
  // (position 4) is reported as expecting start-monitoring, then moves the step to 5. Outside a
  // start-up, any start-up request but the mailbox is reported as expecting stop-monitoring.
  if (position != start_up_step_) {
    violation(fmt::format("request {} out of the start-up order, expected {}", request_name(number),
                          request_name(kStartUp[start_up_step_])));
  }
  // The last request, at position 5, returns the machine to 0.
  start_up_step_ = position + 1 == std::size(kStartUp) ? 0 : position + 1;
}

int SimCard::request_attach_buffer(std::uintptr_t argument, bool take) {
  const auto index = little_endian<std::uint32_t>(argument, card::kAttachIndexAt);
  const auto size = little_endian<std::uint32_t>(argument, card::kAttachSizeAt);
  auto* address =
      reinterpret_cast<std::byte*>(little_endian<std::uint64_t>(argument, card::kAttachAddressAt));
  record(TraceKind::Request, fmt::format("request attach-buffer index={} size={}", index, size));
  // The first attach begins the protocol, even an invalid one.
  protocol_started_ = true;
  // Each attach needs its own prelude write, because the flag is cleared after every attach.
  if (!prelude_since_attach_) {
    violation(fmt::format("host buffer {} attached without 0x{:x} written to 0x{:x} before it",
                          index, card::kAttachPreludeValue, card::kAttachPrelude));
  }
  prelude_since_attach_ = false;
  std::optional<std::ptrdiff_t> offset;  // into the host map that holds the buffer
  // The whole buffer must lie inside one host map. size is compared with the map length before
  // subtracting, so the unsigned difference cannot wrap. Example: in an 8192-byte map, size 4096
  // at offset 4096 fits, but size 4097 there does not.
  for (const auto& [start, mapping] : host_maps_) {
    if (address >= start && size <= mapping.length &&
        address - start <= static_cast<std::ptrdiff_t>(mapping.length - size)) {
      offset = address - start;
    }
  }
  if (size == 0 || !offset) {
    violation(
        fmt::format("host buffer {} attached over memory that is not mapped host memory", index));
    return fail_with(EFAULT);
  }
  // The kernel driver pins whole pages: a buffer starts on a page boundary.
  if (*offset % page_size_ != 0) {
    violation(fmt::format(
        "host buffer {} attached at byte {} of its host memory, not on a {}-byte page boundary",
        index, *offset, page_size_));
  }
  for (const auto& [other, buffer] : attached_) {
    // Reattaching the same index is not an overlap; when stored, it replaces the old entry.
    if (other != index && address < buffer.address + buffer.size &&
        buffer.address < address + size) {
      violation(
          fmt::format("host buffer {} attached over the memory of host buffer {}", index, other));
    }
  }
  // The countdown comes after validation, so an attach rejected with EFAULT does not count, and
  // the reports above are still made for the failing attach.
  if (attach_countdown_ > 0 && --attach_countdown_ == 0) return fail_with(attach_error_);
  if (take) {
    attached_[index] = {address, size};
    attach_history_.push_back(index);
    if (index == card::kTransportIndex) tile_loader_.buffer0_attached();
  }
  return 0;
}

int SimCard::request_mailbox(std::uintptr_t argument) {
  // The record holds two 64-bit addresses: the words to send, and where the reply goes.
  const std::uintptr_t sent = little_endian<std::uint64_t>(argument, card::kMailboxSentAt);
  const std::uintptr_t received = little_endian<std::uint64_t>(argument, card::kMailboxReceivedAt);
  card::MailboxWords words{};
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = little_endian<std::uint32_t>(sent, 4 * i);
  record(TraceKind::Request, fmt::format("request mailbox 0x{:x}", fmt::join(words, " 0x")));
  // In the start-up, the transaction after stop-monitoring resets the control unit.
  if (start_up_step_ == 2) {
    if (words != card::kResetRequest) {
      violation(
          fmt::format("start-up mailbox request 0x{:x}, expected the control-unit reset 0x{:x}",
                      fmt::join(words, " 0x"), fmt::join(card::kResetRequest, " 0x")));
    }
    // Only the reset transaction of a start-up judges the configured reply. The reply is written
    // back in every case.
    reset_refused_ = !card::is_reset_reply(mailbox_reply_);
  }
  for (std::size_t i = 0; i < mailbox_reply_.size(); ++i)
    put_little_endian(received, 4 * i, mailbox_reply_[i]);
  return 0;
}

std::optional<std::span<std::byte>> SimCard::attached_buffer(std::uint32_t index) const {
  const auto found = attached_.find(index);
  if (found == attached_.end()) return std::nullopt;
  // The span points into real host memory, so it stays usable only while that mapping lives.
  return std::span<std::byte>(found->second.address, found->second.size);
}

// --- Registers ---

bool SimCard::register_access_allowed(std::byte* window, std::uint32_t offset, const char* what) {
  // The checks run in order (window, attach, alignment and range), and only the first failing one
  // is reported.
  if (window_ == nullptr || window != window_) {
    violation(
        fmt::format("register {} 0x{:x} without a mapped configuration window", what, offset));
    return false;
  }
  if (!card_attached_) {
    violation(fmt::format("register {} 0x{:x} before the card was attached", what, offset));
    return false;
  }
  if (offset % 4 != 0 || offset > card::kLastRegister) {
    violation(fmt::format("register {} at invalid offset 0x{:x}", what, offset));
    return false;
  }
  return true;
}

// Before the loader begins, a configuration may write any register; after,
// the host has no business outside the card's map.
void SimCard::check_known_register(std::uint32_t offset, const char* what) {
  // Each unknown offset is reported once, through the set insert. Before the protocol begins, any
  // offset passes.
  if (!protocol_started_ || known_register(offset) || !unknown_reported_.insert(offset).second)
    return;
  violation(
      fmt::format("register 0x{:x} {} after the loader began; it is not in the card's register map",
                  offset, what));
}

std::uint32_t SimCard::read32(std::byte* window, std::uint32_t offset) {
  // Time moves before the value is taken, so a reaction due by then already shows. Example: with
  // the 50 µs clear delay, a mark reads 0 once 50 µs of reads and sleeps have passed.
  advance(kReadCost);
  std::uint32_t value = 0;
  if (register_access_allowed(window, offset, "read")) {
    check_known_register(offset, "read");
    value = register_value(offset);
    // Read answers transform the stored value. The default gs1 and autoloader answers also notify
    // their models, and a stuck register returns its constant.
    if (const auto answer = read_answers_.find(offset); answer != read_answers_.end())
      value = answer->second(value);
    if (TileDebugModel::covers(offset)) tile_debug_.read_by_host(offset);
  }
  record(TraceKind::Read, fmt::format("read 0x{:x} = 0x{:x}", offset, value));
  // A refused read still takes part in polling, with the value 0.
  polled(offset, value);
  return value;
}

// Host waits read a register, sleep 100 µs and read it again until it shows
// what they wait for or their time is up. The card holds them to that: a
// wait on gs1, gs2 or the autoloader ends with the read that shows the
// register clear or idle, and no wait outlasts its time-out.
void SimCard::polled(std::uint32_t offset, std::uint32_t value) {
  // A read of another offset, or the first read after any other call, starts a new poll timed from
  // that read.
  if (!poll_ || poll_->offset != offset) {
    poll_ = Poll{.offset = offset, .started = now_, .last_value = value};
    return;
  }
  Poll& poll = *poll_;
  // This is reported once per poll: the host read the value that ends its wait, slept, and read
  // again.
  if (poll.slept && !poll.reread && wait_is_over(offset, poll.last_value)) {
    poll.reread = true;
    violation(
        fmt::format("host slept and read 0x{:x} again after it read 0x{:x}, which ends the wait",
                    offset, poll.last_value));
  }
  poll.last_value = value;
  poll.slept = false;
  // Before its first sleep, a poll is held to kSpinWait. After that it gets the autoloader or mark
  // wait, plus kPollSlack.
  const Duration budget = !poll.ever_slept                     ? Duration(card::kSpinWait)
                          : offset == card::kAutoloaderControl ? Duration(card::kAutoloaderWait)
                                                               : Duration(card::kMarkWait);
  if (now_ - poll.started > budget + kPollSlack) {
    const std::string text =
        fmt::format("host polled 0x{:x} for more than {}ms, longer than any wait of the protocol",
                    offset, std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
    violation(text);
    // The poll is dropped before throwing, so a later read starts fresh.
    poll_.reset();
    throw std::runtime_error("the simulated card stopped the host: " + text);
  }
}

void SimCard::write32(std::byte* window, std::uint32_t offset, std::uint32_t value) {
  // A refused write is still traced and still ends the poll.
  record(TraceKind::Write, fmt::format("write 0x{:x} = 0x{:x}", offset, value));
  end_poll();
  if (!register_access_allowed(window, offset, "write")) return;
  // The first autoloader control write begins the protocol.
  if (offset == card::kAutoloaderControl) protocol_started_ = true;
  check_known_register(offset, "written");
  configuration_.written(offset, value);
  const std::uint32_t previous = register_value(offset);
  // The stored gs1 value still carries the previous mark, so the card had not taken it. The new
  // value is stored anyway.
  if (offset == card::kGs1 && (value & card::kMarkMask) != 0 && (previous & card::kMarkMask) != 0) {
    violation(fmt::format("mark {} written to gs1 before the card took mark {}",
                          value & card::kMarkMask, previous & card::kMarkMask));
  }
  registers_[offset] = value;
  // take_mark compares this count to cancel a clear meant for an earlier write.
  ++host_writes_[offset];
  std::uint64_t& fences_then = fences_at_write_[offset];
  // The first write of a register compares against 0, so it counts as fenced if any fence ever
  // happened.
  fenced_before_write_ = fences_ > fences_then;
  fences_then = fences_;
  if (offset == card::kAttachPrelude && value == card::kAttachPreludeValue) {
    prelude_since_attach_ = true;
    tile_loader_.prelude_written();
  }
  // A frozen register keeps its value but gets no reaction, not even from the debug model.
  if (frozen_.contains(offset)) return;
  if (const auto reaction = write_reactions_.find(offset); reaction != write_reactions_.end()) {
    reaction->second(value);
  } else if (TileDebugModel::covers(offset)) {
    tile_debug_.written(offset, previous, value);
  }
}

std::uint32_t SimCard::register_value(std::uint32_t offset) const {
  const auto found = registers_.find(offset);
  return found == registers_.end() ? 0 : found->second;
}

void SimCard::set_register(std::uint32_t offset, std::uint32_t value) {
  // No trace, reaction or write count, so a pending take_mark clear still applies.
  registers_[offset] = value;
}

void SimCard::on_write(std::uint32_t offset, std::function<void(std::uint32_t)> reaction) {
  write_reactions_[offset] = std::move(reaction);
}

void SimCard::on_read(std::uint32_t offset, std::function<std::uint32_t(std::uint32_t)> answer) {
  read_answers_[offset] = std::move(answer);
}

void SimCard::stick_register(std::uint32_t offset, std::uint32_t value) {
  stuck_.insert(offset);
  // This replaces any read answer for the offset, including the default gs1 one that notifies the
  // tile loader. stuck_ makes it count in made_faults.
  on_read(offset, [value](std::uint32_t) { return value; });
}

void SimCard::take_mark(std::uint32_t offset, std::uint32_t value) {
  if ((value & card::kMarkMask) == 0) return;
  // The count already includes the current write, since write32 counts before reacting. Example: a
  // mark at 0 µs and a rewrite at 30 µs; the first clear at 50 µs sees a newer count and does
  // nothing, and the second clears at 80 µs.
  const std::uint64_t write = host_writes_[offset];
  after(hsp_clear_delay_, [this, offset, write] {
    if (host_writes_[offset] == write) registers_[offset] = 0;
  });
}

// Application models later replace the gs1 and gs2 entries with on_write. The autoloader's install
// hands its tile count to the tile loader.
void SimCard::install_default_reactions() {
  on_write(card::kGs1, [this](std::uint32_t value) { tile_loader_.gs1_written(value); });
  on_write(card::kGs2, [this](std::uint32_t value) { tile_loader_.gs2_written(value); });
  on_read(card::kGs1, [this](std::uint32_t stored) {
    tile_loader_.gs1_read(stored);
    return stored;
  });
  on_write(card::kAutoloaderControl,
           [this](std::uint32_t value) { autoloader_.control_written(value); });
  on_write(card::kAutoloaderDescriptor,
           [this](std::uint32_t value) { autoloader_.descriptor_written(value); });
  on_write(card::kAutoloaderData, [this](std::uint32_t value) { autoloader_.data_written(value); });
  on_read(card::kAutoloaderControl, [this](std::uint32_t stored) {
    autoloader_.status_read();
    return stored;
  });
  autoloader_.on_installed(
      [this](std::uint32_t tiles) { tile_loader_.bootloader_installed(tiles); });
}

// --- Everything else ---

void SimCard::full_fence() {
  record(TraceKind::Fence, "fence");
  end_poll();
  // write32 compares this count per register to set fenced_before_write_.
  ++fences_;
}

int SimCard::block_all_signals() {
  record(TraceKind::Signals, "block signals");
  end_poll();
  if (signal_error_ != 0) return fail_with(signal_error_);
  // Only the flag changes, so the test process keeps its signals.
  signals_blocked_ = true;  // in-process tests never block signals for real
  return 0;
}

void SimCard::sleep_for(Duration duration) {
  record(TraceKind::Sleep, fmt::format("sleep {}", duration_text(duration)));
  // A sleep is checked against the current poll but does not end it, so the next read of the same
  // register continues that poll.
  if (!poll_) {
    violation(
        fmt::format("host slept {} without polling a register before it", duration_text(duration)));
  } else {
    if (duration != card::kPollInterval) {
      violation(fmt::format("host slept {} between reads of 0x{:x}, expected {}",
                            duration_text(duration), poll_->offset,
                            duration_text(card::kPollInterval)));
    }
    poll_->slept = true;
    poll_->ever_slept = true;
  }
  // The clock still moves after a reported sleep, so scheduled reactions run.
  advance(duration);
}

// A refused reset counts too: the host then has a reason to stop the start-up.
bool SimCard::made_faults() const {
  return open_error_ != 0 || window_map_error_ != 0 || host_map_error_ != 0 || signal_error_ != 0 ||
         !request_failures_.empty() || attach_countdown_ > 0 || !frozen_.empty() ||
         !stuck_.empty() || reset_refused_;
}

std::vector<std::string> SimCard::trace(std::initializer_list<TraceKind> kinds) const {
  std::vector<std::string> texts;
  for (const auto& event : trace_) {
    // Events keep trace order; a kind listed twice yields each of its events twice.
    for (const TraceKind kind : kinds) {
      if (event.kind == kind) texts.push_back(event.text);
    }
  }
  return texts;
}

std::vector<std::string> SimCard::leftovers() const {
  // Buffers left at close come first, then whatever is still open, mapped or attached now.
  std::vector<std::string> left = left_attached_at_close_;
  if (device_fd_ >= 0)
    left.push_back(fmt::format("device node still open as descriptor {}", device_fd_));
  if (window_ != nullptr) left.push_back("configuration window still mapped");
  for (const auto& [address, mapping] : host_maps_) {
    left.push_back(fmt::format("host memory of {} bytes still mapped", mapping.length));
  }
  for (const auto& [index, buffer] : attached_)
    left.push_back(fmt::format("host buffer {} still attached", index));
  for (const std::string& context : tile_debug_.stopped_by_host()) {
    left.push_back(fmt::format("tile context {} stopped by the host and never resumed", context));
  }
  return left;
}

}  // namespace zuv::simcard
