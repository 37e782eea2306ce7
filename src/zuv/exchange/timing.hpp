#pragma once
// The cycle timing model of the exchange fabric between two physical tiles.
//
// A physical tile t has the fields row = (t >> 6) & 0x1F, half = (t >> 5) & 1,
// group = (t >> 2) & 0xF (four tiles each) and its two low bits.
#include <cstdint>

namespace zuv::exchange {

// Signed distance along the fabric from source to destination.
std::int32_t route_displacement(std::uint32_t source, std::uint32_t destination);

// The send direction along the route: 1 for a positive displacement, else 2.
std::uint32_t direction(std::uint32_t source, std::uint32_t destination);

// Cycles between the sender's send and the arrival of its data at the
// receiver's incoming multiplexer (negative when it arrives "before").
std::int32_t time_to_mux(std::uint32_t source, std::uint32_t destination);

}  // namespace zuv::exchange
