/*
 * Edits nine-word rows in place or returns new ones, and in each function every check comes before
 * the first write, so a throw leaves the row as it was. offset_plan and set_instruction_advance
 * change timing, the two patch functions write an address into the first word of a given kind, and
 * finalize_point_receiver turns the point-to-point planner's template into an executable row.
 * plan_event_cycles sums advances for the program builder.
 */
#include "zuv/exchange/row_edit.hpp"

#include <algorithm>

#include "zuv/exchange/error.hpp"

namespace zuv::exchange {
namespace {

// Bits 3..20, the base-word field of a send word as encode_send places it.
constexpr std::uint32_t kSendBaseMask = 0x3FFFF << 3;
constexpr std::uint32_t kMaxSendBaseWord = 0x3FFFF;
// The 13 low bits of the PIC delay word, which hold the window word offset.
constexpr std::uint32_t kWindowWordMask = 0x1FFF;
// Set in the operand of every receiver's addressed PIC delay word.
constexpr std::uint32_t kReceivePicOperand = 0x14000;

}  // namespace

void offset_plan(ScheduledRow& row, std::uint32_t cycles) {
  // Returns before any check, so when cycles is 0 even a malformed row passes untouched.
  if (cycles == 0) return;
  if (row[0] != kRowEntryWord) throw ExchangeError::schedule("plan offset entry");
  const auto end = std::find(row.begin(), row.end(), kRowReturnWord);
  if (end == row.end()) throw ExchangeError::schedule("plan offset return");
  // A return word in the last slot leaves no room for the inserted word, and cycles above
  // kMaxDelayAdvance do not fit the 19-bit immediate that stores cycles - 1.
  if (end == row.end() - 1 || cycles > kMaxDelayAdvance) {
    throw ExchangeError::schedule("plan offset range");
  }
  // Moves the body and the return word one slot right: [entry, A, B, return, 0...] becomes [entry,
  // A, A, B, return, ...], and then slot 1 is overwritten with the delay.
  std::copy_backward(row.begin() + 1, end + 1, end + 2);
  row[1] = delay(cycles - 1);
}

void patch_sender_address(ScheduledRow& row, std::uint32_t byte_address) {
  // The field holds word addresses of up to 18 bits; e.g. byte 0x100 is word 0x40, written into
  // the word as 0x200.
  if (byte_address % 4 != 0 || byte_address / 4 > kMaxSendBaseWord) {
    throw ExchangeError::address(byte_address);
  }
  const auto send = std::find_if(row.begin(), row.end(), is_send);
  if (send == row.end()) throw ExchangeError::address(byte_address);
  *send = (*send & ~kSendBaseMask) | (byte_address / 4) << 3;
}

void patch_receiver_address(ScheduledRow& row, std::uint32_t byte_address) {
  if (byte_address < kExchangeWindowBase || byte_address % 4 != 0) {
    throw ExchangeError::address(byte_address);
  }
  // E.g. byte 0x50010 is window word 4; the largest accepted word, 0x1FFF, is byte 0x57FFC, just
  // below kExchangeWindowEnd.
  const std::uint32_t window_word = (byte_address - kExchangeWindowBase) / 4;
  if (window_word > kWindowWordMask) throw ExchangeError::address(byte_address);
  // Only the first PIC delay word is patched: its 13 low bits are replaced, the kReceivePicOperand
  // bits are set, and the rest of the word is kept.
  const auto pic = std::find_if(row.begin(), row.end(), is_delay_pic);
  if (pic == row.end()) throw ExchangeError::address(byte_address);
  *pic = (*pic & ~kWindowWordMask) | kReceivePicOperand | window_word;
}

ScheduledRow finalize_point_receiver(const ScheduledRow& row, std::uint16_t source_physical) {
  const std::uint32_t patch_index = row[0];
  // After the shift there are eight meaningful words (indices 0..7), and the tile must fit the
  // 13-bit field.
  if (patch_index >= kRowWords - 1 || source_physical > 0x1FFF) {
    throw ExchangeError::schedule("point receiver patch index");
  }
  ScheduledRow executable{};
  // Drops the patch index: row[1..8] lands in executable[0..7], and executable[8] stays zero.
  std::copy(row.begin() + 1, row.end(), executable.begin());
  // For the planner's template, index 1 is the XPIC delay word that waits 113 cycles; e.g. source
  // 0x1A5 replaces its low 13 bits with 0x1A5.
  executable[patch_index] = (executable[patch_index] & ~0x1FFFu) | source_physical;
  return executable;
}

std::uint32_t plan_event_cycles(std::span<const std::uint32_t> words) {
  std::uint32_t total = 0;
  for (const std::uint32_t word : words) {
    if (__builtin_add_overflow(total, instruction_advance(word), &total)) {
      throw ExchangeError::schedule("plan event horizon overflow");
    }
  }
  return total;
}

void set_instruction_advance(std::uint32_t& instruction, std::uint32_t advance) {
  if (advance == 0) throw ExchangeError::schedule("zero event advance");
  // Each field stores advance - 1, so zero cannot be encoded; e.g. advance 10 writes 9.
  const std::uint32_t immediate = advance - 1;
  // Each kind keeps its opcode and its other fields and rewrites only its immediate: 19 bits at 0
  // for a delay, 7 bits at 19 for a PIC delay, 12 bits at 14 for an XPIC delay.
  if (is_delay(instruction)) {
    if (immediate > 0x7FFFF) throw ExchangeError::schedule("delay advance overflow");
    instruction = (instruction & 0xFFF80000u) | immediate;
  } else if (is_delay_pic(instruction)) {
    if (immediate > 0x7F) throw ExchangeError::schedule("PIC delay advance overflow");
    instruction = (instruction & 0xFC07FFFFu) | immediate << 19;
  } else if (is_delay_xpic(instruction)) {
    if (immediate > 0xFFF) throw ExchangeError::schedule("XPIC delay advance overflow");
    instruction = (instruction & 0xFC003FFFu) | immediate << 14;
  } else {
    // Send and send-off words also advance, but this function rewrites only delay kinds.
    throw ExchangeError::schedule("first scheduled event is not a delay");
  }
}

}  // namespace zuv::exchange
