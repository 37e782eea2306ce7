#pragma once
// The one error type of the exchange planner.
#include <cstdint>
#include <string_view>

#include "zuv/common/error.hpp"

namespace zuv::exchange {

class ExchangeError : public Error {
 public:
  enum class Kind { Tile, DuplicateTile, Count, ReceiverSet, Schedule, Address };

  // "logical tile {} is out of range"
  static ExchangeError tile(std::uint16_t logical);
  // "exchange endpoints must be distinct"
  static ExchangeError duplicate_tile();
  // "exchange count {} is outside 1..=4148"
  static ExchangeError count(std::uint32_t count);
  // "invalid multicast receiver set"
  static ExchangeError receiver_set();
  // "exchange schedule is not encodable: {}"; the reason is one of the
  // planner's fixed texts and must outlive the error.
  static ExchangeError schedule(std::string_view reason);
  // "tile address 0x{:x} is not encodable"
  static ExchangeError address(std::uint32_t byte_address);

  Kind kind() const noexcept { return kind_; }
  // The logical tile, count or byte address the error carries (0 for the other kinds).
  std::uint32_t value() const noexcept { return value_; }
  // The fixed reason of a Schedule error (empty for the other kinds).
  std::string_view reason() const noexcept { return reason_; }

 private:
  ExchangeError(Kind kind, std::uint32_t value, std::string_view reason, std::string message);

  Kind kind_;
  std::uint32_t value_;
  std::string_view reason_;
};

}  // namespace zuv::exchange
