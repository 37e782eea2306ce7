#pragma once
// The exception a stopped worker context reports in its status word.
#include <cstdint>

namespace zuv::driver {

class TileException {
 public:
  // The kind numbers are the card's.
  enum class Kind : std::uint8_t {
    None = 0,
    RetirementBreak = 1,
    PatchedBreak0 = 2,
    PatchedBreak1 = 3,
    BreakOnSync = 4,
    FloatingPoint = 5,
    MemoryConflict = 6,
    InvalidExchangeConfiguration = 7,
    InvalidMemoryAddress = 8,
    InvalidOperand = 9,
    InvalidProgramCounter = 10,
    DataBreak = 11,
    InvalidInstruction = 12,
    ExchangeError = 13,
    MemoryError = 14,
    InstructionBreak = 15,
  };

  // The kind sits in bits 4 to 7 of a worker status word.
  static constexpr TileException from_status(std::uint32_t status) {
    return TileException(static_cast<Kind>((status >> 4) & 0xF));
  }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr std::uint8_t number() const noexcept { return static_cast<std::uint8_t>(kind_); }
  constexpr bool operator==(const TileException&) const = default;

 private:
  constexpr explicit TileException(Kind kind) : kind_(kind) {}
  Kind kind_;
};

}  // namespace zuv::driver
