#include "zuv/package/capnp_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace zuv::package {
namespace {

// The Cap'n Proto library's own bound on the number of segments.
constexpr std::uint32_t kMaxSegments = 512;
// Without a known file length the message is read in pieces of this size, so
// memory grows only with bytes that really arrived.
constexpr std::size_t kChunkWords = std::size_t{1} << 20;

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Reads up to `size` bytes; fewer only at the end of the file.
std::size_t read_some(std::istream& in, void* to, std::size_t size) {
  errno = 0;
  in.read(static_cast<char*>(to), static_cast<std::streamsize>(size));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (in.bad()) throw_io_error(errno != 0 ? errno : EIO);
  // A stream reports a failed read like the end of the file; the system's
  // error number tells them apart (reading a directory, a device error).
  if (got < size && errno != 0) throw_io_error(errno);
  return got;
}

// Bytes left between the current position and the end, when the file can tell.
std::optional<std::uint64_t> bytes_left(std::istream& in) {
  const auto here = in.tellg();
  if (here == std::streampos(-1)) {
    in.clear();
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(here);
  if (end == std::streampos(-1) || !in) {
    in.clear();
    in.seekg(here);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(end - here);
}

[[noreturn]] void throw_short_message(std::uint64_t declared_words, std::uint64_t present_words) {
  throw_capnp_error(fmt::format(
      "Message ends prematurely: the segment table declares {} words, the file holds {}",
      declared_words, present_words));
}

MappedWords allocate_words(std::size_t count) {
  try {
    return MappedWords(count);
  } catch (const std::bad_alloc&) {
    throw_io_error(ENOMEM);
  }
}

}  // namespace

std::string capnp_error_text(const kj::Exception& error) {
  const kj::StringPtr description = error.getDescription();
  std::string text;
  for (char c : description) {
    if (c == '\0') {
      text += "\\0";
    } else {
      text += c;
    }
  }
  return text;
}

capnp::ReaderOptions capnp_reader_options(std::size_t message_words) {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kTraversalFactor * static_cast<std::uint64_t>(message_words) + 8;
  options.nestingLimit = 64;
  return options;
}

CapnpFile::CapnpFile(std::istream& in) {
  // Segment table: count - 1, then one size per segment, padded to a word.
  unsigned char first[4];
  if (read_some(in, first, 4) != 4) {
    throw_capnp_error("Message ends prematurely in its segment table");
  }
  const std::uint64_t segment_count = std::uint64_t{le32(first)} + 1;
  if (segment_count > kMaxSegments) throw_capnp_error("Message has too many segments");
  const std::size_t table_words = static_cast<std::size_t>(segment_count / 2 + 1);

  std::vector<unsigned char> table(table_words * 8);
  std::memcpy(table.data(), first, 4);
  if (read_some(in, table.data() + 4, table.size() - 4) != table.size() - 4) {
    throw_capnp_error("Message ends prematurely in its segment table");
  }
  std::uint64_t declared_words = 0;
  for (std::uint64_t i = 0; i < segment_count; ++i) {
    declared_words += le32(table.data() + 4 + 4 * i);
  }

  // Check the declared length against the file before reserving anything.
  const std::optional<std::uint64_t> left = bytes_left(in);
  if (left && *left / 8 < declared_words) throw_short_message(declared_words, *left / 8);
  if (declared_words > std::numeric_limits<std::size_t>::max() / 8 - table_words) {
    throw_short_message(declared_words, left.value_or(0) / 8);
  }
  const std::size_t total_words = table_words + static_cast<std::size_t>(declared_words);

  if (left) {
    words_ = allocate_words(total_words);
    const std::size_t want = static_cast<std::size_t>(declared_words) * 8;
    const std::size_t got = read_some(in, words_.data() + table_words, want);
    if (got != want) throw_short_message(declared_words, got / 8);
  } else {
    // Grow only as the bytes arrive.
    std::size_t filled = table_words;
    words_ = allocate_words(std::min(total_words, table_words + kChunkWords));
    while (filled < total_words) {
      if (filled == words_.size()) {
        auto bigger = allocate_words(std::min(total_words, words_.size() * 2));
        std::memcpy(bigger.data(), words_.data(), filled * 8);
        words_ = std::move(bigger);
      }
      const std::size_t want = (words_.size() - filled) * 8;
      const std::size_t got = read_some(in, words_.data() + filled, want);
      filled += got / 8;
      if (got != want) throw_short_message(declared_words, filled - table_words);
    }
  }
  std::memcpy(words_.data(), table.data(), table.size());

  message_words_ = static_cast<std::size_t>(declared_words);
  with_capnp_errors([&] {
    reader_ = std::make_unique<capnp::FlatArrayMessageReader>(
        kj::ArrayPtr<const capnp::word>(words_.data(), total_words),
        capnp_reader_options(message_words_));
  });
}

CapnpFile::CapnpFile(CapnpFile&&) noexcept = default;
CapnpFile& CapnpFile::operator=(CapnpFile&&) noexcept = default;
CapnpFile::~CapnpFile() = default;

}  // namespace zuv::package
