#pragma once
// Editing planned rows: moving them later, writing memory addresses into
// them, making a point-to-point receiver template executable, and the cycle
// arithmetic the tile program builder relies on. Every failure throws
// ExchangeError before the row changes.
#include <cstdint>
#include <span>

#include "zuv/exchange/words.hpp"

namespace zuv::exchange {

// Receiver addresses are word offsets (13 bits) inside this byte window.
inline constexpr std::uint32_t kExchangeWindowBase = 0x50000;
inline constexpr std::uint32_t kExchangeWindowEnd = 0x58000;

// Delays every event of a scheduled row by cycles (at most 0x80000), by
// inserting one delay word after the entry word. Zero cycles leaves the row
// untouched.
void offset_plan(ScheduledRow& row, std::uint32_t cycles);

// Writes the source word address into the row's first send word.
void patch_sender_address(ScheduledRow& row, std::uint32_t byte_address);

// Writes the destination's offset in the exchange window into the row's
// first PIC delay word.
void patch_receiver_address(ScheduledRow& row, std::uint32_t byte_address);

// The executable row of a point-to-point receiver template: shifted left by
// one word, with the sender's physical tile in the word at the patch index.
ScheduledRow finalize_point_receiver(const ScheduledRow& row, std::uint16_t source_physical);

// The summed advance of the words; throws on u32 overflow.
std::uint32_t plan_event_cycles(std::span<const std::uint32_t> words);

// Gives a delay-kind word a new advance (rewriting only its immediate).
void set_instruction_advance(std::uint32_t& instruction, std::uint32_t advance);

}  // namespace zuv::exchange
