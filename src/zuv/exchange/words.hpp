#pragma once
// Exchange instruction words: their encoders, how to recognise each kind, and
// the number of cycles each occupies (its advance).
#include <array>
#include <cstdint>

namespace zuv::exchange {

// Opens and closes every row and every tile program; both advance 0 cycles.
inline constexpr std::uint32_t kRowEntryWord = 0x41800003;
inline constexpr std::uint32_t kRowReturnWord = 0x43A00000;

// The largest word count of one exchange: the receiver row's XPIC immediate
// (12 bits) holds count - 53.
inline constexpr std::uint32_t kMaxExchangeCount = 4148;

// The largest advance of one delay word (its 19-bit immediate plus one).
inline constexpr std::uint32_t kMaxDelayAdvance = 0x80000;

// A row: the entry word, a body, the return word, zeros up to nine words.
// Its events are timed from cycle 0 of the exchange.
inline constexpr std::size_t kRowWords = 9;
using ScheduledRow = std::array<std::uint32_t, kRowWords>;

// Encoders mask every argument to its field width.
std::uint32_t delay(std::uint32_t cycles);
std::uint32_t delay_pic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
std::uint32_t delay_xpic(std::uint32_t a, std::uint32_t b, std::uint32_t c);
std::uint32_t send_off(std::uint32_t count_minus_one, std::uint32_t direction,
                       std::uint32_t base_word);
// The one checked encoder: throws the Schedule error "send instruction operand"
// when an operand does not fit its field.
std::uint32_t encode_send(std::uint32_t count_minus_one, std::uint32_t direction,
                          std::uint32_t base_word);

bool is_delay(std::uint32_t word);
bool is_delay_pic(std::uint32_t word);
bool is_delay_xpic(std::uint32_t word);
bool is_send_off(std::uint32_t word);
bool is_send(std::uint32_t word);

// The cycles a word occupies; 0 for the entry and return words and for any
// word that is not a delay, send or send-off word.
std::uint32_t instruction_advance(std::uint32_t instruction);

// Accepts 1..=kMaxExchangeCount; throws the Count error otherwise.
void validate_count(std::uint32_t count);

}  // namespace zuv::exchange
