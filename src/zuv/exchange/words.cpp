/*
 * Encodes exchange words by ORing a fixed opcode with each masked field, recognises a kind by
 * comparing top bits with that opcode, and reads back the advance each encoder stores as its
 * immediate minus one. Entry and return words match no kind, so their advance is 0.
 */
#include "zuv/exchange/words.hpp"

#include "zuv/exchange/error.hpp"

namespace zuv::exchange {

// The argument is one less than the advance: delay(0) takes one cycle.
std::uint32_t delay(std::uint32_t cycles) { return 0x40A00000u | (cycles & 0x7FFFFu); }

std::uint32_t delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return 0x60000000u | (a & 0x7Fu) << 19 | (b & 1u) << 18 | (c & 0x3FFFFu);
}

std::uint32_t delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return 0x64000000u | (a & 0xFFFu) << 14 | (b & 1u) << 13 | (c & 0x1FFFu);
}

std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                       std::uint32_t base_word) {
  const std::uint32_t n = count_minus_one;
  // The 12-bit count is split, low six bits at 21 and high six at 14; e.g. 100 stores 36 and 1,
  // and instruction_advance reads 36 | 1 << 6 = 100 back, plus one.
  return 0x70000000u | (n & 0x3Fu) << 21 | ((n >> 6) & 0x3Fu) << 14 | (base_word & 0x7FFu) << 3 |
         (direction & 7u);
}

std::uint32_t encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                          std::uint32_t base_word) {
  if (count_minus_one > 63 || direction > 7 || base_word > 0x3FFFF) {
    throw ExchangeError::schedule("send instruction operand");
  }
  return 0x78000000u | count_minus_one << 21 | base_word << 3 | direction;
}

// A delay compares its 13 top bits, the other kinds 6 or 5, and their opcodes differ within those
// bits, so no word matches two kinds.
bool is_delay(std::uint32_t word) { return (word & 0xFFF80000u) == 0x40A00000u; }
bool is_delay_pic(std::uint32_t word) { return (word & 0xFC000000u) == 0x60000000u; }
bool is_delay_xpic(std::uint32_t word) { return (word & 0xFC000000u) == 0x64000000u; }
bool is_send_off(std::uint32_t word) { return (word & 0xF8000000u) == 0x70000000u; }
bool is_send(std::uint32_t word) { return (word & 0xF8000000u) == 0x78000000u; }

std::uint32_t instruction_advance(std::uint32_t w) {
  if (is_delay(w)) return (w & 0x7FFFFu) + 1;
  if (is_delay_pic(w)) return ((w >> 19) & 0x7Fu) + 1;
  if (is_delay_xpic(w)) return ((w >> 14) & 0xFFFu) + 1;
  if (is_send_off(w)) return (((w >> 21) & 0x3Fu) | ((w >> 14) & 0x3Fu) << 6) + 1;
  if (is_send(w)) return ((w >> 21) & 0x3Fu) + 1;
  return 0;
}

void validate_count(std::uint32_t count) {
  if (count < 1 || count > kMaxExchangeCount) throw ExchangeError::count(count);
}

}  // namespace zuv::exchange
