#include "simcard/sim_card.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

namespace reg = driver::reg;

// The kernel driver's request numbers, written out here rather than taken
// from the host side's header: a number the host gets wrong is then an
// unknown request to the card instead of a match with itself.
namespace request {
constexpr std::uint64_t kAttach = 0xC008ED0A;
constexpr std::uint64_t kSetId = 0xC008ED0E;
constexpr std::uint64_t kAttachBuffer = 0xC008ED0B;
constexpr std::uint64_t kDetachBuffer = 0xC008ED0C;
constexpr std::uint64_t kDetachAllBuffers = 0xED12;
constexpr std::uint64_t kMailbox = 0xC008ED1F;
constexpr std::uint64_t kStopMonitoring = 0xED22;
constexpr std::uint64_t kStartMonitoring = 0xED23;
constexpr std::uint64_t kAccumulateErrors = 0xED24;
constexpr std::uint64_t kNotifyReset = 0x4004ED2D;
constexpr std::uint64_t kSetSecondaryId = 0x4008ED2F;
}  // namespace request

const char* request_name(std::uint64_t number) {
  switch (number) {
    case request::kAttach: return "attach";
    case request::kSetId: return "set-id";
    case request::kDetachAllBuffers: return "detach-all";
    case request::kStopMonitoring: return "stop-monitoring";
    case request::kStartMonitoring: return "start-monitoring";
    case request::kAccumulateErrors: return "accumulate-errors";
    case request::kNotifyReset: return "notify-reset";
    default: return nullptr;
  }
}

std::string duration_text(Duration duration) {
  const auto ns = duration.count();
  if (ns % 1000 == 0) return fmt::format("{}us", ns / 1000);
  return fmt::format("{}ns", ns);
}

}  // namespace

SimCard::SimCard() : start_(Instant{} + std::chrono::hours(1)), now_(start_) { install_default_reactions(); }

SimCard::~SimCard() {
  if (window_ != nullptr) ::munmap(window_, reg::kWindowSize);
  for (const auto& [address, mapping] : host_maps_) ::munmap(address, mapping.length);
}

void SimCard::record(TraceKind kind, std::string text) { trace_.push_back({kind, std::move(text)}); }

void SimCard::violation(std::string text) { violations_.push_back(std::move(text)); }

int SimCard::fail_with(int error_number) {
  errno = error_number;
  return -1;
}

void SimCard::advance(Duration duration) {
  now_ += duration;
  // Reactions may schedule further reactions; take them strictly in time order.
  while (!pending_.empty() && pending_.begin()->first <= now_) {
    auto action = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    action();
  }
}

void SimCard::after(Duration delay, std::function<void()> action) { pending_.emplace(now_ + delay, std::move(action)); }

// --- Device node ---

int SimCard::open(const char* path, int flags) {
  record(TraceKind::Open, fmt::format("open {} flags=0x{:x}", path, flags));
  if (flags != (O_RDWR | O_CLOEXEC)) violation(fmt::format("device node opened with flags 0x{:x}", flags));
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
  errno = kClobberedErrno;
  if (fd != device_fd_ || fd < 0) {
    violation(fmt::format("close of descriptor {} that is not open", fd));
    return fail_with(EBADF);
  }
  if (window_ != nullptr) violation("device node closed with the configuration window still mapped");
  for (const auto& [index, buffer] : attached_) {
    left_attached_at_close_.push_back(fmt::format("host buffer {} still attached at close", index));
  }
  attached_.clear();
  device_fd_ = -1;
  card_attached_ = false;
  return 0;
}

void* SimCard::mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  if (fd < 0) {
    record(TraceKind::Map, fmt::format("map host {}", length));
    if (flags != (MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE) || protection != (PROT_READ | PROT_WRITE)) {
      violation(fmt::format("host memory mapped with protection 0x{:x} flags 0x{:x}", protection, flags));
    }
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
  if (length != reg::kWindowSize || offset != 0 || protection != (PROT_READ | PROT_WRITE) || flags != MAP_SHARED) {
    violation(fmt::format("configuration window mapped as length 0x{:x} offset {} protection 0x{:x} flags 0x{:x}",
                          length, offset, protection, flags));
  }
  if (window_map_error_ != 0 || window_ != nullptr) {
    errno = window_map_error_ != 0 ? window_map_error_ : EBUSY;
    return MAP_FAILED;
  }
  // Real memory stands for the window so that its address is a real one;
  // register values live in the card model.
  void* memory = ::mmap(nullptr, reg::kWindowSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return MAP_FAILED;
  window_ = static_cast<std::byte*>(memory);
  return memory;
}

int SimCard::munmap(void* address, std::size_t length) {
  errno = kClobberedErrno;
  auto* start = static_cast<std::byte*>(address);
  if (start != nullptr && start == window_) {
    record(TraceKind::Unmap, fmt::format("unmap window {}", length));
    if (length != reg::kWindowSize) violation(fmt::format("configuration window unmapped with length 0x{:x}", length));
    ::munmap(window_, reg::kWindowSize);
    window_ = nullptr;
    return 0;
  }
  record(TraceKind::Unmap, fmt::format("unmap host {}", length));
  const auto found = host_maps_.find(start);
  if (found == host_maps_.end() || found->second.length != length) {
    violation(fmt::format("unmap of {} bytes that were not mapped as one host buffer", length));
    return fail_with(EINVAL);
  }
  for (const auto& [index, buffer] : attached_) {
    if (buffer.address < start + length && start < buffer.address + buffer.size) {
      violation(fmt::format("host memory unmapped while attached as host buffer {}", index));
    }
  }
  host_maps_.erase(found);
  return ::munmap(address, length);
}

// --- Requests ---

void SimCard::fail_request(std::uint64_t number, int result, int error_number) {
  request_failures_[number] = {result, error_number};
}

void SimCard::fail_attach(int nth, int error_number) {
  attach_countdown_ = nth;
  attach_error_ = error_number;
}

int SimCard::ioctl(int fd, std::uint64_t number, std::uintptr_t argument) {
  if (fd != device_fd_ || fd < 0) {
    record(TraceKind::Request, fmt::format("request 0x{:x} on descriptor {}", number, fd));
    violation(fmt::format("request 0x{:x} on descriptor {} that is not open", number, fd));
    return fail_with(EBADF);
  }
  const auto failure = request_failures_.find(number);
  const bool failing = failure != request_failures_.end();
  int result = 0;
  switch (number) {
    case request::kAttachBuffer:
      result = request_attach_buffer(argument, !failing);
      break;
    case request::kMailbox:
      result = request_mailbox(argument);
      break;
    case request::kSetSecondaryId:
      record(TraceKind::Request,
             fmt::format("request set-secondary-id {}", *reinterpret_cast<const std::uint32_t*>(argument)));
      break;
    case request::kDetachBuffer: {
      record(TraceKind::Request, fmt::format("request detach-buffer {}", argument));
      // The driver refuses an index it does not hold; callers ignore the result.
      if (attached_.erase(static_cast<std::uint32_t>(argument)) == 0) result = fail_with(EINVAL);
      break;
    }
    default: {
      const char* name = request_name(number);
      if (name == nullptr) {
        record(TraceKind::Request, fmt::format("request 0x{:x}", number));
        violation(fmt::format("unknown request 0x{:x}", number));
        return fail_with(ENOTTY);
      }
      record(TraceKind::Request, fmt::format("request {} {}", name, argument));
      if (argument != 0) violation(fmt::format("request {} with argument {}", name, argument));
      if (number == request::kDetachAllBuffers && !failing) attached_.clear();
    }
  }
  if (failing) {
    errno = failure->second.error_number;
    return failure->second.result;
  }
  if (number == request::kAttach && result == 0) card_attached_ = true;
  return result;
}

int SimCard::request_attach_buffer(std::uintptr_t argument, bool take) {
  driver::AttachBufferData data;
  std::memcpy(&data, reinterpret_cast<const void*>(argument), sizeof data);
  record(TraceKind::Request, fmt::format("request attach-buffer index={} size={}", data.index, data.size));
  if (!prelude_since_attach_) {
    violation(fmt::format("host buffer {} attached without 0x800 written to 0x3044 before it", data.index));
  }
  prelude_since_attach_ = false;
  auto* address = reinterpret_cast<std::byte*>(data.address);
  bool inside = false;
  for (const auto& [start, mapping] : host_maps_) {
    inside = inside || (address >= start && data.size <= mapping.length &&
                        address - start <= static_cast<std::ptrdiff_t>(mapping.length - data.size));
  }
  if (data.size == 0 || !inside) {
    violation(fmt::format("host buffer {} attached over memory that is not mapped host memory", data.index));
    return fail_with(EFAULT);
  }
  if (attach_countdown_ > 0 && --attach_countdown_ == 0) return fail_with(attach_error_);
  if (take) attached_[data.index] = {address, data.size};
  return 0;
}

int SimCard::request_mailbox(std::uintptr_t argument) {
  driver::MailboxArgument mailbox;
  std::memcpy(&mailbox, reinterpret_cast<const void*>(argument), sizeof mailbox);
  driver::MailboxMessage sent;
  std::memcpy(&sent, reinterpret_cast<const void*>(mailbox.sent), sizeof sent);
  record(TraceKind::Request, fmt::format("request mailbox 0x{:x}", fmt::join(sent.words, " 0x")));
  std::memcpy(reinterpret_cast<void*>(mailbox.received), &mailbox_reply_, sizeof mailbox_reply_);
  return 0;
}

std::optional<std::span<std::byte>> SimCard::attached_buffer(std::uint32_t index) const {
  const auto found = attached_.find(index);
  if (found == attached_.end()) return std::nullopt;
  return std::span<std::byte>(found->second.address, found->second.size);
}

// --- Registers ---

bool SimCard::register_access_allowed(std::byte* window, std::uint32_t offset, const char* what) {
  if (window_ == nullptr || window != window_) {
    violation(fmt::format("register {} 0x{:x} without a mapped configuration window", what, offset));
    return false;
  }
  if (!card_attached_) {
    violation(fmt::format("register {} 0x{:x} before the card was attached", what, offset));
    return false;
  }
  if (offset % 4 != 0 || offset > reg::kLastOffset) {
    violation(fmt::format("register {} at invalid offset 0x{:x}", what, offset));
    return false;
  }
  return true;
}

std::uint32_t SimCard::read32(std::byte* window, std::uint32_t offset) {
  advance(kReadCost);
  std::uint32_t value = 0;
  if (register_access_allowed(window, offset, "read")) {
    value = register_value(offset);
    if (const auto answer = read_answers_.find(offset); answer != read_answers_.end()) value = answer->second(value);
  }
  record(TraceKind::Read, fmt::format("read 0x{:x} = 0x{:x}", offset, value));
  return value;
}

void SimCard::write32(std::byte* window, std::uint32_t offset, std::uint32_t value) {
  record(TraceKind::Write, fmt::format("write 0x{:x} = 0x{:x}", offset, value));
  if (!register_access_allowed(window, offset, "write")) return;
  registers_[offset] = value;
  ++host_writes_[offset];
  if (offset == reg::kAttachPrelude && value == reg::kAttachPreludeValue) prelude_since_attach_ = true;
  if (frozen_.contains(offset)) return;
  if (const auto reaction = write_reactions_.find(offset); reaction != write_reactions_.end()) {
    reaction->second(value);
  } else if (TileDebugModel::covers(offset)) {
    tile_debug_.written(offset, value);
  }
}

std::uint32_t SimCard::register_value(std::uint32_t offset) const {
  const auto found = registers_.find(offset);
  return found == registers_.end() ? 0 : found->second;
}

void SimCard::set_register(std::uint32_t offset, std::uint32_t value) { registers_[offset] = value; }

void SimCard::on_write(std::uint32_t offset, std::function<void(std::uint32_t)> reaction) {
  write_reactions_[offset] = std::move(reaction);
}

void SimCard::on_read(std::uint32_t offset, std::function<std::uint32_t(std::uint32_t)> answer) {
  read_answers_[offset] = std::move(answer);
}

void SimCard::stick_register(std::uint32_t offset, std::uint32_t value) {
  on_read(offset, [value](std::uint32_t) { return value; });
}

void SimCard::take_mark(std::uint32_t offset, std::uint32_t value) {
  if ((value & 0xFFFF) == 0) return;
  const std::uint64_t write = host_writes_[offset];
  after(hsp_clear_delay_, [this, offset, write] {
    if (host_writes_[offset] == write) registers_[offset] = 0;
  });
}

void SimCard::install_default_reactions() {
  on_write(reg::kGs1, [this](std::uint32_t value) { tile_loader_.gs1_written(value); });
  on_write(reg::kGs2, [this](std::uint32_t value) { tile_loader_.gs2_written(value); });
  on_read(reg::kGs1, [this](std::uint32_t stored) {
    tile_loader_.gs1_read(stored);
    return stored;
  });
  on_write(reg::kAutoloaderControl, [this](std::uint32_t value) { autoloader_.control_written(value); });
  on_write(reg::kAutoloaderDescriptor, [this](std::uint32_t value) { autoloader_.descriptor_written(value); });
  on_write(reg::kAutoloaderData, [this](std::uint32_t value) { autoloader_.data_written(value); });
  on_read(reg::kAutoloaderControl, [this](std::uint32_t stored) {
    autoloader_.status_read();
    return stored;
  });
  autoloader_.on_installed([this](std::uint32_t tiles) { tile_loader_.bootloader_installed(tiles); });
}

// --- Everything else ---

void SimCard::full_fence() {
  record(TraceKind::Fence, "fence");
  fenced_ = true;
}

int SimCard::block_all_signals() {
  record(TraceKind::Signals, "block signals");
  if (signal_error_ != 0) return fail_with(signal_error_);
  signals_blocked_ = true;  // in-process tests never block signals for real
  return 0;
}

void SimCard::sleep_for(Duration duration) {
  record(TraceKind::Sleep, fmt::format("sleep {}", duration_text(duration)));
  advance(duration);
}

std::vector<std::string> SimCard::trace(std::initializer_list<TraceKind> kinds) const {
  std::vector<std::string> texts;
  for (const auto& event : trace_) {
    for (const TraceKind kind : kinds) {
      if (event.kind == kind) texts.push_back(event.text);
    }
  }
  return texts;
}

std::vector<std::string> SimCard::leftovers() const {
  std::vector<std::string> left = left_attached_at_close_;
  if (device_fd_ >= 0) left.push_back(fmt::format("device node still open as descriptor {}", device_fd_));
  if (window_ != nullptr) left.push_back("configuration window still mapped");
  for (const auto& [address, mapping] : host_maps_) {
    left.push_back(fmt::format("host memory of {} bytes still mapped", mapping.length));
  }
  for (const auto& [index, buffer] : attached_) left.push_back(fmt::format("host buffer {} still attached", index));
  return left;
}

}  // namespace zuv::simcard
