/*
 * Defines one factory per error kind. Each factory fills in the kind, the value it carries and the
 * message text, using 0 as the value where the kind carries none. Only schedule stores a reason,
 * and it is kept as a view rather than a copy.
 */
#include "zuv/exchange/error.hpp"

#include <fmt/format.h>

#include "zuv/exchange/words.hpp"

namespace zuv::exchange {

ExchangeError::ExchangeError(Kind kind, std::uint32_t value, std::string_view reason,
                             std::string message)
    : Error(std::move(message)), kind_(kind), value_(value), reason_(reason) {}

ExchangeError ExchangeError::tile(std::uint16_t logical) {
  return {Kind::Tile, logical, {}, fmt::format("logical tile {} is out of range", logical)};
}

ExchangeError ExchangeError::duplicate_tile() {
  return {Kind::DuplicateTile, 0, {}, "exchange endpoints must be distinct"};
}

// The message takes its upper bound from kMaxExchangeCount, so the text follows that constant.
ExchangeError ExchangeError::count(std::uint32_t count) {
  return {Kind::Count,
          count,
          {},
          fmt::format("exchange count {} is outside 1..={}", count, kMaxExchangeCount)};
}

ExchangeError ExchangeError::receiver_set() {
  return {Kind::ReceiverSet, 0, {}, "invalid multicast receiver set"};
}

ExchangeError ExchangeError::schedule(std::string_view reason) {
  return {Kind::Schedule, 0, reason, fmt::format("exchange schedule is not encodable: {}", reason)};
}

ExchangeError ExchangeError::address(std::uint32_t byte_address) {
  return {Kind::Address,
          byte_address,
          {},
          fmt::format("tile address 0x{:x} is not encodable", byte_address)};
}

}  // namespace zuv::exchange
