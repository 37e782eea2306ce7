#pragma once
// The one error type of the package library (packages, profiles, memory
// profiles). A wrapping kind keeps the error it wraps reachable as its nested
// cause; an Invalid error is a rule violation of its own and has no cause.
#include <cstdint>
#include <string>

#include "zuv/common/error.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::package {

class PackageError : public Error {
 public:
  enum class Kind { Capnp, Io, Utf8, SchemaEnum, Invalid };

  // A rule violation: "invalid package: {}".
  static PackageError invalid(std::string text);
  // The outer value for a wrapped error whose message is `held_text`; throw it
  // with std::throw_with_nested from the handler of that error, or use the
  // throw_* helpers below, which do so.
  static PackageError wrap(Kind kind, std::string held_text);

  Kind kind() const noexcept { return kind_; }
  // The held value's own text (the part after the kind's prefix).
  const std::string& detail() const noexcept { return detail_; }
  // The kind's name with the held text in parentheses: Invalid("...").
  std::string debug_string() const;

 private:
  PackageError(Kind kind, std::string detail);

  Kind kind_;
  std::string detail_;
};

// The wrapped error of a Capnp, Io (library failure), Utf8 or SchemaEnum
// PackageError, as its cause.
class PackageCause : public Error {
 public:
  explicit PackageCause(std::string message) : Error(std::move(message)) {}
};

// Throw a PackageError with its cause nested inside it.
[[noreturn]] void throw_invalid(std::string text);
[[noreturn]] void throw_capnp_error(std::string reader_text);
// An I/O failure with the operating system's text for errno `error_number`.
[[noreturn]] void throw_io_error(int error_number);
// An I/O failure of a library (zstd: the library's error name).
[[noreturn]] void throw_io_error(std::string library_text);
[[noreturn]] void throw_utf8_error(const Utf8Error& error);
[[noreturn]] void throw_schema_enum_error(std::uint16_t value);

// The text of a UTF-8 field, or a Utf8 PackageError when it is not valid UTF-8.
std::string checked_utf8(std::string_view bytes);

}  // namespace zuv::package
