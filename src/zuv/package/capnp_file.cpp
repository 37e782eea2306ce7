#include "zuv/package/capnp_file.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <streambuf>

#include "zuv/common/little_endian.hpp"

namespace zuv::package {
namespace {

// The Cap'n Proto stream reader's own bound: fewer than this many segments.
constexpr std::uint32_t kSegmentLimit = 512;
// Without a known file length the message is read in pieces of this size, so
// memory grows only with bytes that really arrived.
constexpr std::size_t kChunkWords = std::size_t{1} << 20;

// A file that cannot be read is the message reader's failure, in the
// system's words.
[[noreturn]] void throw_read_failure(int error_number) {
  throw_capnp_error(std::strerror(error_number));
}

// Reads up to `size` bytes; fewer only at the end of the file.
std::size_t read_some(std::istream& in, void* to, std::size_t size) {
  errno = 0;
  in.read(static_cast<char*>(to), static_cast<std::streamsize>(size));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (in.bad()) throw_read_failure(errno != 0 ? errno : EIO);
  // A stream reports a failed read like the end of the file; the system's
  // error number tells them apart (reading a directory, a device error).
  if (got < size && errno != 0) throw_read_failure(errno);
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

// The framing's segment table: the segment count less one, then one size in
// words per segment, padded to a whole word.
struct SegmentTable {
  std::vector<unsigned char> bytes;
  std::uint64_t declared_words = 0;  // sum of the segment sizes

  std::size_t words() const { return bytes.size() / 8; }
};

[[noreturn]] void throw_short_table() {
  throw_capnp_error("Message ends prematurely in its segment table");
}

// The number of segments, from the table's first four bytes.
std::uint64_t segment_count(const unsigned char* first) {
  return std::uint64_t{load_le<std::uint32_t>(first)} + 1;
}

// The table's length in bytes, from its first four.
std::size_t table_bytes(const unsigned char* first) {
  const std::uint64_t segments = segment_count(first);
  if (segments >= kSegmentLimit) throw_capnp_error("Message has too many segments");
  return static_cast<std::size_t>(segments / 2 + 1) * 8;
}

// The table's bytes are all there, sized by table_bytes from the same count.
void add_up_segments(SegmentTable& table) {
  const std::uint64_t segments = segment_count(table.bytes.data());
  for (std::uint64_t i = 0; i < segments; ++i) {
    table.declared_words += load_le<std::uint32_t>(table.bytes.data() + 4 + 4 * i);
  }
}

SegmentTable read_segment_table(std::istream& in) {
  unsigned char first[4];
  if (read_some(in, first, 4) != 4) throw_short_table();
  SegmentTable table;
  table.bytes.resize(table_bytes(first));
  std::memcpy(table.bytes.data(), first, 4);
  const std::size_t rest = table.bytes.size() - 4;
  if (read_some(in, table.bytes.data() + 4, rest) != rest) throw_short_table();
  add_up_segments(table);
  return table;
}

SegmentTable segment_table_of(std::span<const std::uint8_t> file) {
  if (file.size() < 4) throw_short_table();
  SegmentTable table;
  const std::size_t size = table_bytes(file.data());
  if (file.size() < size) throw_short_table();
  table.bytes.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
  add_up_segments(table);
  return table;
}

// Reads an open file descriptor as a stream, for files that cannot be mapped.
// A failed read leaves the system's error number for read_some to report.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    const ssize_t got = zuv::read_some(fd_, buffer_, sizeof buffer_);
    if (got <= 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[64 * 1024];
};

// The whole message, table included, in one buffer. Its declared length is
// checked against the file before memory is reserved for it; a file that
// cannot tell its length is read in pieces, memory growing only with bytes
// that really arrived.
MappedWords read_message(std::istream& in, const SegmentTable& table) {
  const std::uint64_t declared = table.declared_words;
  const std::optional<std::uint64_t> left = bytes_left(in);
  if (left && *left / 8 < declared) throw_short_message(declared, *left / 8);
  if (declared > std::numeric_limits<std::size_t>::max() / 8 - table.words()) {
    throw_short_message(declared, left.value_or(0) / 8);
  }
  const std::size_t total = table.words() + static_cast<std::size_t>(declared);

  MappedWords words = allocate_words(left ? total : std::min(total, table.words() + kChunkWords));
  std::size_t filled = table.words();
  while (filled < total) {
    if (filled == words.size()) {
      MappedWords bigger = allocate_words(std::min(total, words.size() * 2));
      std::memcpy(bigger.data(), words.data(), filled * 8);
      words = std::move(bigger);
    }
    const std::size_t want = (words.size() - filled) * 8;
    const std::size_t got = read_some(in, words.data() + filled, want);
    filled += got / 8;
    if (got != want) throw_short_message(declared, filled - table.words());
  }
  std::memcpy(words.data(), table.bytes.data(), table.bytes.size());
  return words;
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
  options.traversalLimitInWords =
      kTraversalFloorWords + kTraversalFactor * static_cast<std::uint64_t>(message_words);
  options.nestingLimit = 64;
  return options;
}

CapnpFile::CapnpFile(std::istream& in) { read_stream(in); }

CapnpFile::CapnpFile(FileDescriptor file) {
  std::optional<SharedBytes> mapped = map_whole_file(file.get());
  if (!mapped) {
    DescriptorBuffer buffer(file.get());
    std::istream in(&buffer);
    read_stream(in);
    return;
  }
  const SegmentTable table = segment_table_of(*mapped);
  const std::uint64_t present = (mapped->size() - table.bytes.size()) / 8;
  if (present < table.declared_words) throw_short_message(table.declared_words, present);
  message_words_ = static_cast<std::size_t>(table.declared_words);
  memory_ = std::move(*mapped);
  mapped_ = true;
  // A mapping starts on a page, so its words are aligned as the reader needs.
  open_reader(reinterpret_cast<const capnp::word*>(memory_.data()), table.words());
}

void CapnpFile::release_before(const void* address) {
  const auto* at = static_cast<const std::uint8_t*>(address);
  if (!mapped_ || at < memory_.data() || at > memory_.end()) return;
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t end = static_cast<std::size_t>(at - memory_.data()) / page * page;
  if (end <= released_) return;
  // A private mapping of the file that is never written: dropped pages come
  // back from the file, unchanged.
  ::madvise(const_cast<std::uint8_t*>(memory_.data()) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

void CapnpFile::read_stream(std::istream& in) {
  const SegmentTable table = read_segment_table(in);
  auto words = std::make_shared<MappedWords>(read_message(in, table));
  message_words_ = static_cast<std::size_t>(table.declared_words);
  const capnp::word* start = words->data();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(start),
                                            words->size() * sizeof(capnp::word));
  memory_ = SharedBytes(bytes, std::move(words));
  open_reader(start, table.words());
}

void CapnpFile::open_reader(const capnp::word* words, std::size_t table_words) {
  with_capnp_errors([&] {
    reader_ = std::make_unique<capnp::FlatArrayMessageReader>(
        kj::ArrayPtr<const capnp::word>(words, table_words + message_words_),
        capnp_reader_options(message_words_));
  });
}

CapnpFile::CapnpFile(CapnpFile&&) noexcept = default;
CapnpFile& CapnpFile::operator=(CapnpFile&&) noexcept = default;
CapnpFile::~CapnpFile() = default;

}  // namespace zuv::package
