#pragma once
// Memory for whole Cap'n Proto messages and for the blocks that decoded blobs
// fill, which for a full package run to hundreds of megabytes. It is mapped on
// its own (so it comes zero-filled and returns to the system when released)
// and large mappings ask the kernel for huge pages, so filling them takes few
// page faults.
#include <capnp/common.h>
#include <capnp/message.h>

#include <cstddef>
#include <vector>

namespace zuv::package {

class MappedWords {
 public:
  MappedWords() = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit MappedWords(std::size_t words);
  MappedWords(MappedWords&& other) noexcept;
  MappedWords& operator=(MappedWords&& other) noexcept;
  ~MappedWords();

  capnp::word* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return words_; }

 private:
  capnp::word* data_ = nullptr;
  std::size_t words_ = 0;
};

// A message builder whose segments are MappedWords, each at least as large as
// everything allocated before it.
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
