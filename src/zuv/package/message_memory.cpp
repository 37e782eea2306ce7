/*
 * Backs messages with anonymous private mappings. MappedWords owns one mapping and unmaps it when
 * destroyed; a move leaves the source empty. MappedMessageBuilder hands the Cap'n Proto builder
 * segments made of such mappings on small pages. It keeps them in a vector until it is destroyed,
 * and each new segment grows with the total allocated so far.
 */
#include "zuv/package/message_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace zuv::package {
namespace {

// 2 MiB: smaller mappings get no huge-page hint.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kFirstSegmentWords = std::size_t{1} << 16;
// The largest segment the message library supports.
constexpr std::size_t kMaxSegmentWords = (std::size_t{1} << 29) - 1;

}  // namespace

MappedWords::MappedWords(std::size_t words, PageSize pages) {
  // Zero words makes no mapping: data() stays null and the destructor does nothing.
  if (words == 0) return;
  // Keeps words * sizeof(word) from overflowing size_t.
  if (words > SIZE_MAX / sizeof(capnp::word)) throw std::bad_alloc();
  const std::size_t bytes = words * sizeof(capnp::word);
  void* mapping =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  if (pages == PageSize::kHuge && bytes >= kHugePageBytes) ::madvise(mapping, bytes, MADV_HUGEPAGE);
  data_ = static_cast<capnp::word*>(mapping);
  words_ = words;
}

MappedWords::MappedWords(MappedWords&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), words_(std::exchange(other.words_, 0)) {}

MappedWords& MappedWords::operator=(MappedWords&& other) noexcept {
  if (this != &other) {
    // Releases the current mapping before taking over the other one.
    this->~MappedWords();
    data_ = std::exchange(other.data_, nullptr);
    words_ = std::exchange(other.words_, 0);
  }
  return *this;
}

MappedWords::~MappedWords() {
  if (data_ != nullptr) ::munmap(data_, words_ * sizeof(capnp::word));
}

MappedMessageBuilder::MappedMessageBuilder() = default;
MappedMessageBuilder::~MappedMessageBuilder() = default;

kj::ArrayPtr<capnp::word> MappedMessageBuilder::allocateSegment(capnp::uint minimum_words) {
  // With a first request of 10 words the builder gets 65536; the next gets 65536, then 131072,
  // then 262144. Each segment is at least the total so far, so the total doubles, up to the
  // library's cap.
  const std::size_t words =
      std::min(kMaxSegmentWords,
               std::max<std::size_t>({minimum_words, kFirstSegmentWords, allocated_words_}));
  segments_.emplace_back(words, PageSize::kSmall);
  allocated_words_ += words;
  return {segments_.back().data(), words};
}

}  // namespace zuv::package
