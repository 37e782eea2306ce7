#pragma once
// Little-endian fields of the binary files the tests write by hand, into a
// vector of bytes (std::uint8_t or std::byte) or a string.
#include <cstdint>

namespace zuv::testing {

// Appends the `width` low bytes of `value`, least significant first.
template <typename Bytes>
void append_le(Bytes& bytes, std::uint64_t value, int width) {
  using Byte = typename Bytes::value_type;
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<Byte>(value >> (8 * i)));
}

template <typename Bytes>
void append_u32(Bytes& bytes, std::uint32_t value) {
  append_le(bytes, value, 4);
}

template <typename Bytes>
void append_u64(Bytes& bytes, std::uint64_t value) {
  append_le(bytes, value, 8);
}

// Writes the `width` low bytes of `value` over those at `at`, which must lie
// inside `bytes`.
template <typename Bytes>
void put_le(Bytes& bytes, std::uint64_t at, std::uint64_t value, int width) {
  using Byte = typename Bytes::value_type;
  for (int i = 0; i < width; ++i) bytes.at(at + i) = static_cast<Byte>(value >> (8 * i));
}

template <typename Bytes>
void put_u16(Bytes& bytes, std::uint64_t at, std::uint16_t value) {
  put_le(bytes, at, value, 2);
}

template <typename Bytes>
void put_u32(Bytes& bytes, std::uint64_t at, std::uint32_t value) {
  put_le(bytes, at, value, 4);
}

template <typename Bytes>
void put_u64(Bytes& bytes, std::uint64_t at, std::uint64_t value) {
  put_le(bytes, at, value, 8);
}

}  // namespace zuv::testing
