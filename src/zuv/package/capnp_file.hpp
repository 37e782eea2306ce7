#pragma once
// Safe reading of one Cap'n Proto message from an opened file, shared by the
// package, profile and memory-profile readers.
//
// Files come from outside: every size the segment table declares is checked
// against the bytes the file really holds before memory is reserved for it.
//
// The traversal limit is the message library's own default (8 Mi words) plus
// twice the message's size in words. Honest messages are traversed about
// once; a list of structs that are all default, which the canonical form
// writes as its tag word alone, costs one word of the limit per element. So
// every honest file reads whole, lists of millions of default structs
// included, while a list that claims more elements than the limit (a few
// words can claim 2^29 - 1) fails at once, before anything is reserved.
//
// The worst a hostile file can do is spend the whole limit on elements of no
// size: about 8.4 million from a file of a few words, plus two per word of a
// larger file. Each becomes an entry of the reader's model, as it would from
// an honest file of 64 MiB, which costs (64-bit build):
//   profile: 120 bytes per sample (each owns its step), 64 per metadata
//     entry, 32 per tile: up to about 1 GiB, and a few seconds of filling
//     it. profile-inspect adds nothing per sample; profile-render adds
//     4 bytes per sample and writes about 8 bytes of page per sample, 32 per
//     tile.
//   memory profile: 104 bytes per region, 32 per tile: up to about 850 MiB.
//     memory-inspect prints, as it goes, about 66 bytes per region and 40
//     per tile.
//   package: at most 112 bytes per element (a binding), up to about 900 MiB
//     held until validation rejects the file.
//
// A reader of some schema:
//   CapnpFile file(in);
//   const auto root = file.root<schema::Profile>();
//   return with_capnp_errors([&] { ... });  // texts through checked_utf8()
// Follow each pointer once (keep the list or struct reader you got): every
// visit counts against the traversal limit.
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/exception.h>

#include <cerrno>
#include <cstddef>
#include <istream>
#include <memory>
#include <new>

#include "zuv/common/file_descriptor.hpp"
#include "zuv/common/mapped_file.hpp"
#include "zuv/common/shared_bytes.hpp"
#include "zuv/package/message_memory.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::package {

// How many times its own size in words a reader may traverse in a message.
inline constexpr std::uint64_t kTraversalFactor = 2;
// What a reader may traverse beyond that: the message library's own limit,
// which every message it reads by default stays within.
inline constexpr std::uint64_t kTraversalFloorWords = capnp::ReaderOptions{}.traversalLimitInWords;

// The reader options of every file this library reads: nesting limit 64,
// traversal limit kTraversalFloorWords plus kTraversalFactor times the
// message's size.
capnp::ReaderOptions capnp_reader_options(std::size_t message_words);

// The reader's description of a failure (a NUL byte it quotes is shown as \0).
std::string capnp_error_text(const kj::Exception& error);

// Runs `read`, turning failures of the message reader into Capnp errors and
// exhausted memory into an Io error; PackageErrors pass unchanged.
template <typename Read>
decltype(auto) with_capnp_errors(Read&& read) {
  try {
    return read();
  } catch (const kj::Exception& e) {
    throw_capnp_error(capnp_error_text(e));
  } catch (const std::bad_alloc&) {
    throw_io_error(ENOMEM);
  }
}

// One message read from the current position of an opened file; bytes after
// the message are not read.
class CapnpFile {
 public:
  // Throws PackageError: Capnp for a file that cannot be read or holds a
  // malformed or short message, Io for memory that cannot be had.
  explicit CapnpFile(std::istream& in);
  // The message at the start of the file, which is taken over and closed. A
  // regular file is mapped rather than copied into fresh memory; other files
  // are read as a stream is.
  explicit CapnpFile(FileDescriptor file);
  CapnpFile(CapnpFile&&) noexcept;
  CapnpFile& operator=(CapnpFile&&) noexcept;
  ~CapnpFile();

  // The root struct. Readers taken from it fail with kj exceptions: read
  // their fields inside with_capnp_errors.
  template <typename Root>
  typename Root::Reader root() {
    return with_capnp_errors([&] { return reader_->getRoot<Root>(); });
  }

  // Size of the message's segments in words.
  std::size_t message_words() const noexcept { return message_words_; }

  // Hands back the pages of a mapped file that lie wholly before `address`
  // (inside the message) and were not handed back yet, for a reader that has
  // gone past them and may never come back; should it come back, they are
  // read again from the file. Does nothing for a message read into memory.
  void release_before(const void* address);

  // The bytes of a data field of this message, sharing the message's memory.
  SharedBytes shared(capnp::Data::Reader data) const {
    if (data.size() == 0) return {};
    return memory_.subspan(
        static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(data.begin()) -
                                 memory_.data()),
        data.size());
  }

 private:
  void read_stream(std::istream& in);
  void open_reader(const capnp::word* words, std::size_t table_words);

  SharedBytes memory_;        // the segment table and the message's words
  bool mapped_ = false;       // memory_ maps the file
  std::size_t released_ = 0;  // bytes of memory_ handed back
  std::size_t message_words_ = 0;
  std::unique_ptr<capnp::FlatArrayMessageReader> reader_;
};

}  // namespace zuv::package
