/*
 * Exercises CapnpFile, which reads one Cap'n Proto message in standard framing from a stream and
 * gives access to its root. Each read is tried on a seekable stream and on PipeBuffer, which
 * cannot report its length. Framing faults and traversal-limit overruns must surface as
 * PackageError of kind Capnp with fixed messages. capnp_reader_options sets nesting to 64 and
 * raises the traversal limit with the message's size.
 */
#include "zuv/package/capnp_file.hpp"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <kj/std/iostream.h>

#include <sstream>

#include "support/little_endian.hpp"
#include "zuv/package/application.capnp.h"

namespace zuv::package {
namespace {

// Produces a message's bytes in the standard stream framing: a segment table followed by the
// segments.
std::string framed(capnp::MessageBuilder& message) {
  auto words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
}

// A stream that cannot tell its length, like a pipe.
class PipeBuffer : public std::stringbuf {
 public:
  using std::stringbuf::stringbuf;

 protected:
  // Returning -1 makes every seek fail, so the stream's length cannot be learned and the reader
  // must take its non-seekable path.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return pos_type(off_type(-1));
  }
};

std::string capnp_error_of(std::istream& in) {
  try {
    CapnpFile file(in);
    file.root<schema::Application>();
  } catch (const PackageError& e) {
    // Every failure these tests provoke must be reported as a Cap'n Proto error, not as any other
    // kind.
    EXPECT_EQ(e.kind(), PackageError::Kind::Capnp) << e.message();
    return e.message();
  }
  return "no error";
}

template <typename Read>
std::string capnp_error_of_read(Read&& read) {
  try {
    // The read runs after construction, so errors raised only while traversing the message are
    // caught here too.
    with_capnp_errors(read);
  } catch (const PackageError& e) {
    return e.message();
  }
  return "no error";
}

TEST(CapnpFile, ReadsOneMessageAndIgnoresWhatFollows) {
  capnp::MallocMessageBuilder message;
  message.initRoot<schema::Application>().setSchemaVersion(2);
  const std::string bytes = framed(message) + "trailing bytes";
  for (bool seekable : {true, false}) {
    std::istringstream plain(bytes);
    PipeBuffer pipe_buffer(bytes);
    std::istream pipe(&pipe_buffer);
    std::istream& in = seekable ? static_cast<std::istream&>(plain) : pipe;
    CapnpFile file(in);
    EXPECT_EQ(file.root<schema::Application>().getSchemaVersion(), 2u);
    std::string rest;
    // Whatever follows the message must still be unread in the stream on both paths, so a caller
    // can go on reading from there.
    std::getline(in, rest);
    EXPECT_EQ(rest, "trailing bytes");
  }
}

TEST(CapnpFile, MalformedFramingIsACapnpError) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // A segment table claiming one segment of the largest 32-bit word count, followed by a single
  // word of data.
  const std::string huge_segment("\0\0\0\0\xff\xff\xff\xff\0\0\0\0\0\0\0\0", 16);
  const Case cases[] = {
      {"empty", "", "Cap'n Proto error: Message ends prematurely in its segment table"},
      {"short table", std::string("\1\0\0\0\1\0\0\0", 8),
       "Cap'n Proto error: Message ends prematurely in its segment table"},
      {"512 segments", std::string("\xff\1\0\0", 4),
       "Cap'n Proto error: Message has too many segments"},
      {"huge segment", huge_segment,
       "Cap'n Proto error: Message ends prematurely: the segment table declares 4294967295 words, "
       "the file holds 1"},
  };
  for (const auto& c : cases) {
    for (bool seekable : {true, false}) {
      std::istringstream plain(c.bytes);
      PipeBuffer pipe_buffer(c.bytes);
      std::istream pipe(&pipe_buffer);
      // Each case must give the same message from a seekable stream and from a pipe.
      EXPECT_EQ(capnp_error_of(seekable ? static_cast<std::istream&>(plain) : pipe), c.message)
          << c.name << (seekable ? "" : " (pipe)");
    }
  }
}

TEST(CapnpFile, ReadsTheMostSegmentsTheStandardFramingAllows) {
  // 511 segments: the first holds a null root pointer, the others are empty.
  std::string bytes;
  // The framing stores the segment count minus one, so 510 means 511 segments. That is 511 sizes
  // plus the count, 512 four-byte words, already a multiple of 8, so no padding comes before the
  // data.
  zuv::testing::append_u32(bytes, 510);
  zuv::testing::append_u32(bytes, 1);
  for (int i = 1; i < 511; ++i) zuv::testing::append_u32(bytes, 0);
  // The one data word is a null root pointer, which reads as a default root with schema version 0.
  bytes.append(8, '\0');
  std::istringstream in(bytes);
  CapnpFile file(in);
  EXPECT_EQ(file.message_words(), 1u);
  EXPECT_EQ(file.root<schema::Application>().getSchemaVersion(), 0u);
}

// A message of one word: a list of `elements` of no size as its root.
std::string void_list(unsigned elements) {
  capnp::MallocMessageBuilder message;
  // Void elements take no data, so the message stays one word whatever the element count.
  message.initRoot<capnp::AnyPointer>().initAs<capnp::List<capnp::Void>>(elements);
  return framed(message);
}

TEST(CapnpFile, EveryElementOfNoSizeCountsAgainstTheTraversalLimit) {
  // However small the message, a list of nearly as many elements of no size
  // as the library's own limit allows reads (the message's own words take a
  // few words of the limit); a list beyond the limit fails.
  const std::uint64_t limit = capnp_reader_options(1).traversalLimitInWords;
  struct Case {
    std::uint64_t elements;
    const char* error;
  };
  const char* exceeded =
      "Cap'n Proto error: Exceeded message traversal limit.  See capnp::ReaderOptions.";
  // The default limit minus 8 elements still reads, because the message's own words use only a few
  // of the limit. The cases limit + 1 and 500 million exceed what capnp_reader_options(1) allows.
  for (const Case c : {Case{capnp::ReaderOptions{}.traversalLimitInWords - 8, "no error"},
                       Case{limit + 1, exceeded}, Case{500'000'000, exceeded}}) {
    std::istringstream in(void_list(static_cast<unsigned>(c.elements)));
    CapnpFile file(in);
    ASSERT_EQ(file.message_words(), 1u);
    EXPECT_EQ(capnp_error_of_read(
                  [&] { file.root<capnp::AnyPointer>().getAs<capnp::List<capnp::Void>>(); }),
              c.error)
        << c.elements;
  }
}

TEST(CapnpFile, ReaderOptions) {
  const auto options = capnp_reader_options(100);
  EXPECT_EQ(options.nestingLimit, 64);
  // Never below the message library's own limit.
  EXPECT_EQ(options.traversalLimitInWords,
            capnp::ReaderOptions{}.traversalLimitInWords + 100u * kTraversalFactor);
}

}  // namespace
}  // namespace zuv::package
