#pragma once
// Little-endian integers in byte buffers: every format this system reads or
// writes (files, digest input, loader frames, the card's records) stores its
// integers little-endian, whatever the host's own order.
//
// A load from bytes that came from outside is checked: it gives nothing when
// the integer would run past the end, and the caller reports that in its own
// words. The pointer forms are unchecked, for callers that have already made
// sure the bytes are there; each such caller says how.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zuv {

// The tree's two byte types: std::uint8_t for file contents and images,
// std::byte for raw memory such as the host buffers the card reads.
template <typename T>
concept ByteType = std::same_as<T, std::uint8_t> || std::same_as<T, std::byte>;

namespace detail {
// Spelled out as one expression, which compilers turn into a single load.
template <std::unsigned_integral Word, ByteType Byte, std::size_t... Index>
constexpr Word load_le(const Byte* at, std::index_sequence<Index...>) noexcept {
  return static_cast<Word>(((static_cast<Word>(at[Index]) << (8 * Index)) | ...));
}
}  // namespace detail

// The Word whose little-endian bytes start at `at`. Unchecked.
template <std::unsigned_integral Word, ByteType Byte>
constexpr Word load_le(const Byte* at) noexcept {
  return detail::load_le<Word>(at, std::make_index_sequence<sizeof(Word)>());
}

// Writes `value` as sizeof(Word) little-endian bytes from `at`. Unchecked.
template <std::unsigned_integral Word, ByteType Byte>
constexpr void store_le(Byte* at, Word value) noexcept {
  for (std::size_t i = 0; i < sizeof(Word); ++i) at[i] = static_cast<Byte>(value >> (8 * i));
}

// The Word at `offset`, or nothing when any of its bytes would lie past the
// end of `bytes`.
template <std::unsigned_integral Word>
constexpr std::optional<Word> load_le(std::span<const std::uint8_t> bytes,
                                      std::uint64_t offset) noexcept {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(Word)) return std::nullopt;
  return load_le<Word>(bytes.data() + offset);
}

// Appends `value` as sizeof(Word) little-endian bytes.
template <std::unsigned_integral Word>
void append_le(std::vector<std::uint8_t>& out, Word value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(Word));
  store_le(out.data() + at, value);
}

}  // namespace zuv
