#pragma once
// One open card: the descriptor of its device node and the shared mapping of
// its configuration window. Every other driver object borrows the one Device
// of a run and is released before it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "zuv/driver/platform.hpp"
#include "zuv/driver/requests.hpp"

namespace zuv::driver {

class Device {
 public:
  // Opens the node read-write, maps the configuration window and attaches
  // the card; nothing stays open or mapped when it fails.
  static Device open(Platform& platform, std::string_view path);

  // Unmaps the window and closes the node; results are not checked.
  ~Device();
  Device(Device&& other) noexcept;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  Device& operator=(Device&&) = delete;

  Platform& platform() const noexcept { return *platform_; }

  // --- Kernel-driver requests (device.cpp) ---

  // The card start-up sequence; it has no undo.
  void initialize();
  // One control-unit mailbox transaction; returns the reply as the driver left it.
  MailboxMessage mailbox(const MailboxMessage& request);
  // Gives the card access to `size` bytes of host memory at `address` under `index`.
  void attach_buffer(std::uint32_t index, const std::byte* address, std::uint64_t size);
  // Refuses a size the attach request cannot carry (above 32 bits), so that
  // callers can find out before they allocate the memory.
  static void check_buffer_size_fits(std::uint64_t size);
  // Asks the driver to drop `index`; the result is ignored.
  void detach_buffer(std::uint32_t index) noexcept;
  void detach_all_buffers();
  void ioctl_value(std::uint64_t request, std::uint64_t value, const char* operation);
  void ioctl_pointer(std::uint64_t request, const void* value, const char* operation);

  // --- Configuration space (config_space.cpp) ---

  // Refuses an offset that is not a multiple of 4 or lies beyond the window.
  static void check_offset(std::uint32_t offset);
  std::uint32_t read_config(std::uint32_t offset);
  void write_config(std::uint32_t offset, std::uint32_t value);
  // Writes a 16-bit mark to one of the two HSP registers and reads it back.
  void write_sync_mark(std::uint32_t register_offset, std::uint32_t mark);
  void set_mark(std::uint32_t mark);
  // Polls until the low 16 bits of the register equal `expected`.
  void wait_mark(std::uint32_t register_offset, std::uint32_t expected, Duration timeout);
  void clear_host_sync_marks();
  void wait_autoloader(Duration timeout);
  // Orders host-memory writes before the register write that hands them to
  // the card, and the card's writes before the host reads them.
  void full_fence();

  // --- Configuration image (config_image.cpp) ---

  void replay_configuration(std::span<const std::byte> image);

  // --- Tile debug interface (tile_debug.cpp) ---

  // One register of a physical tile's debug block.
  std::uint32_t read_tile_debug(std::uint16_t physical_tile, std::uint32_t register_index);
  void write_tile_debug(std::uint16_t physical_tile, std::uint32_t register_index, std::uint32_t value);
  // Makes the tile stop when it reaches a synchronization (or no longer);
  // the other bits of its break register are kept.
  void set_break_on_sync(std::uint16_t physical_tile, bool enabled);
  // The state (0 to 3) of one context: 0 inactive, 2 and 3 stopped, 1 neither.
  std::uint32_t tile_context_state(std::uint16_t physical_tile, std::uint32_t context);
  // Runs one debug instruction in a (stopped) context; spins on the status
  // register without sleeping for at most 100 ms.
  void execute_tile_instruction(std::uint16_t physical_tile, std::uint32_t context, std::uint32_t instruction);
  // Runs `operation` with the context stopped and lets a context it stopped
  // continue afterwards, on success and on failure. A context that is
  // already stopped (or inactive, when `inactive_is_quiescent`) is left
  // exactly as it is.
  std::uint32_t with_tile_context(std::uint16_t physical_tile, std::uint32_t context, bool inactive_is_quiescent,
                                  const std::function<std::uint32_t()>& operation);
  std::uint32_t with_stopped_tile_context(std::uint16_t physical_tile, std::uint32_t context,
                                          const std::function<std::uint32_t()>& operation);
  // Reads one word of tile memory in a context that is already stopped.
  std::uint32_t read_tile_word_in_context(std::uint16_t physical_tile, std::uint32_t context, std::uint32_t address);
  std::uint32_t read_tile_word_from_context(std::uint16_t physical_tile, std::uint32_t context, std::uint32_t address,
                                            bool inactive_is_quiescent);
  // Reads one word of tile memory with context 0 stopped for the read.
  std::uint32_t read_tile_word(std::uint16_t physical_tile, std::uint32_t address);
  std::uint32_t read_tile_program_counter(std::uint16_t physical_tile, std::uint32_t context);
  // Worker contexts only (1 and above).
  std::uint32_t read_tile_worker_status(std::uint16_t physical_tile, std::uint32_t context);
  std::uint32_t read_tile_m_register(std::uint16_t physical_tile, std::uint32_t context, std::uint32_t register_index);

 private:
  Device(Platform& platform, int fd, std::byte* config) : platform_(&platform), fd_(fd), config_(config) {}

  Platform* platform_;
  int fd_;
  std::byte* config_;  // null once moved from
};

}  // namespace zuv::driver
