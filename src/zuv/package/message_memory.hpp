#pragma once
// Memory for whole Cap'n Proto messages and for the blocks that decoded blobs
// fill, which for a full package run to hundreds of megabytes. It is mapped on
// its own, so it comes zero-filled and returns to the system when released.
//
// Memory that is filled whole asks the kernel for huge pages: fresh memory
// costs a page fault per page, and on small pages those faults cost several
// times the filling itself (a gigabyte took 3-4 s on small pages against
// 1-2 s on huge ones on our build machines). Memory of which only scattered
// words are ever written, as the package writer's message, stays on small
// pages: a huge page would fault in 2 MiB for every word written.
#include <capnp/common.h>
#include <capnp/message.h>

#include <cstddef>
#include <vector>

namespace zuv::package {

enum class PageSize { kSmall, kHuge };

class MappedWords {
 public:
  MappedWords() = default;
  // Throws std::bad_alloc when the memory cannot be had. Huge pages are a hint
  // only: the kernel may decline, and nothing depends on them.
  explicit MappedWords(std::size_t words, PageSize pages = PageSize::kHuge);
  MappedWords(MappedWords&& other) noexcept;
  MappedWords& operator=(MappedWords&& other) noexcept;
  ~MappedWords();

  capnp::word* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return words_; }

 private:
  capnp::word* data_ = nullptr;
  std::size_t words_ = 0;
};

// A message builder whose segments are MappedWords on small pages, each at
// least as large as everything allocated before it. What is never written of
// a segment is never faulted in.
class MappedMessageBuilder : public capnp::MessageBuilder {
 public:
  MappedMessageBuilder();
  ~MappedMessageBuilder() override;

  kj::ArrayPtr<capnp::word> allocateSegment(capnp::uint minimum_words) override;

 private:
  std::vector<MappedWords> segments_;
  std::size_t allocated_words_ = 0;
};

}  // namespace zuv::package
