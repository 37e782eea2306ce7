/*
 * Helpers for exchange tests. One runs a callable and yields the message of the ExchangeError it
 * throws, recording a failure and returning an empty string when nothing is thrown. Two others
 * build expected message texts.
 */
#pragma once
// Runs a call that must throw ExchangeError and returns the error.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "zuv/exchange/error.hpp"

namespace zuv::exchange::testing {

template <typename Call>
std::string exchange_error_message(Call&& call) {
  try {
    call();
  } catch (const ExchangeError& error) {
    return error.message();
  }
  ADD_FAILURE() << "no ExchangeError was thrown";
  return {};
}

inline std::string schedule_message(const std::string& reason) {
  return "exchange schedule is not encodable: " + reason;
}

inline std::string address_message(std::uint32_t byte_address) {
  std::ostringstream text;
  // std::hex prints lowercase without leading zeros, so 0x1A00 appears as 0x1a00.
  text << "tile address 0x" << std::hex << byte_address << " is not encodable";
  return text.str();
}

}  // namespace zuv::exchange::testing
