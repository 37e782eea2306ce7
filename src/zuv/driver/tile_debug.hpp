#pragma once
// The tile debug interface: a block of sixteen debug registers per physical
// tile in the configuration space, through which the host sees each
// context's state, stops a context, has it execute single debug
// instructions and resumes it. Its operations borrow the Device and go
// through its register access, so a block beyond the window is refused like
// any other offset.
#include <cstdint>
#include <functional>

#include "zuv/driver/device.hpp"
#include "zuv/driver/platform.hpp"

namespace zuv::driver {

// Package tile numbers are 32-bit, the interface's are 16-bit: a larger
// number is refused rather than read from the tile it would wrap onto.
// Throws DriverError (invalid device data).
std::uint16_t debug_tile(std::uint32_t physical_tile);

// One register of a physical tile's debug block.
std::uint32_t read_tile_debug(Device& device, std::uint16_t physical_tile,
                              std::uint32_t register_index);
void write_tile_debug(Device& device, std::uint16_t physical_tile, std::uint32_t register_index,
                      std::uint32_t value);

// Makes the tile stop when it reaches a synchronization (or no longer); the
// other bits of its break register are kept.
void set_break_on_sync(Device& device, std::uint16_t physical_tile, bool enabled);

// The state (0 to 3) of one context: 0 inactive, 2 and 3 stopped, 1 neither.
std::uint32_t tile_context_state(Device& device, std::uint16_t physical_tile,
                                 std::uint32_t context);
// Whether the context is stopped (state 2 or 3).
bool tile_context_stopped(Device& device, std::uint16_t physical_tile, std::uint32_t context);
// Polls the context's state, sleeping 100 microseconds between reads, until
// it is `state`; false when it is not by the deadline.
bool wait_tile_context_state(Device& device, std::uint16_t physical_tile, std::uint32_t context,
                             std::uint32_t state, Duration timeout);

// Runs one debug instruction in a (stopped) context; spins on the status
// register without sleeping for at most 100 ms.
void execute_tile_instruction(Device& device, std::uint16_t physical_tile, std::uint32_t context,
                              std::uint32_t instruction);

// Runs `operation` with the context stopped and lets a context it stopped
// continue afterwards, on success and on failure. A context that is already
// stopped (or inactive, when `inactive_is_quiescent`) is left exactly as it is.
std::uint32_t with_tile_context(Device& device, std::uint16_t physical_tile, std::uint32_t context,
                                bool inactive_is_quiescent,
                                const std::function<std::uint32_t()>& operation);
std::uint32_t with_stopped_tile_context(Device& device, std::uint16_t physical_tile,
                                        std::uint32_t context,
                                        const std::function<std::uint32_t()>& operation);

// Reads one word of tile memory in a context that is already stopped.
std::uint32_t read_tile_word_in_context(Device& device, std::uint16_t physical_tile,
                                        std::uint32_t context, std::uint32_t address);
std::uint32_t read_tile_word_from_context(Device& device, std::uint16_t physical_tile,
                                          std::uint32_t context, std::uint32_t address,
                                          bool inactive_is_quiescent);
// Reads one word of tile memory with context 0 stopped for the read.
std::uint32_t read_tile_word(Device& device, std::uint16_t physical_tile, std::uint32_t address);

std::uint32_t read_tile_program_counter(Device& device, std::uint16_t physical_tile,
                                        std::uint32_t context);
// Worker contexts only (1 and above).
std::uint32_t read_tile_worker_status(Device& device, std::uint16_t physical_tile,
                                      std::uint32_t context);
std::uint32_t read_tile_m_register(Device& device, std::uint16_t physical_tile,
                                   std::uint32_t context, std::uint32_t register_index);

}  // namespace zuv::driver
