/*
 * Tests PackageError's kinds, its messages and the chain of causes that error_chain lists.
 * chain_of runs a callable that should throw, catches the PackageError and returns its chain.
 * Invalid errors give a one-entry chain, while the wrapping kinds give their own message followed
 * by their cause's message.
 */
#include "zuv/package/package_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zuv::package {
namespace {

template <typename F>
std::vector<std::string> chain_of(F&& fail) {
  try {
    fail();
  } catch (const PackageError&) {
    // std::current_exception refers to the caught error only while inside this catch block.
    return error_chain(std::current_exception());
  }
  // A callable that returns normally counts as a test failure, and the empty chain keeps the
  // comparison failing as well.
  ADD_FAILURE() << "no PackageError thrown";
  return {};
}

TEST(PackageError, InvalidHasNoCause) {
  EXPECT_EQ(chain_of([] { throw_invalid("build digest mismatch"); }),
            (std::vector<std::string>{"invalid package: build digest mismatch"}));
  EXPECT_EQ(PackageError::invalid("x").debug_string(), "Invalid(\"x\")");
}

TEST(PackageError, WrappingKindsKeepTheirCause) {
  EXPECT_EQ(
      chain_of([] { throw_io_error(ENOSPC); }),
      (std::vector<std::string>{"I/O error: No space left on device", "No space left on device"}));
  EXPECT_EQ(chain_of([] { throw_capnp_error("Message ends prematurely."); }),
            (std::vector<std::string>{"Cap'n Proto error: Message ends prematurely.",
                                      "Message ends prematurely."}));
  EXPECT_EQ(
      chain_of([] { throw_schema_enum_error(7); }),
      (std::vector<std::string>{
          "unknown schema enum value: Enum value or union discriminant 7 was not present in the schema.",
          "Enum value or union discriminant 7 was not present in the schema."}));
  // Index 2 is the position of the \xff byte.
  EXPECT_EQ(chain_of([] { checked_utf8("ab\xff"); }),
            (std::vector<std::string>{
                "invalid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 2",
                "invalid utf-8 sequence of 1 bytes from index 2"}));
}

TEST(PackageError, KindAndDetail) {
  try {
    throw_io_error("Destination buffer is too small");
  } catch (const PackageError& e) {
    EXPECT_EQ(e.kind(), PackageError::Kind::Io);
    EXPECT_EQ(e.detail(), "Destination buffer is too small");
  }
  // Well-formed two-byte sequences come back unchanged.
  EXPECT_EQ(checked_utf8("gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");
}

}  // namespace
}  // namespace zuv::package
