/*
 * Builds the library's error values. Each kind has a fixed message prefix and a debug name. Each
 * wrapping throw helper throws its cause, catches it at once and rethrows a PackageError holding
 * the cause's text, with the cause nested inside it. throw_invalid throws a PackageError with no
 * cause. checked_utf8 is the check that text fields pass through.
 */
#include "zuv/package/package_error.hpp"

#include <fmt/format.h>

#include <exception>

#include "zuv/common/quote.hpp"

namespace zuv::package {
namespace {

std::string_view prefix_of(PackageError::Kind kind) {
  switch (kind) {
    case PackageError::Kind::Capnp:
      return "Cap'n Proto error: ";
    case PackageError::Kind::Io:
      return "I/O error: ";
    case PackageError::Kind::Utf8:
      return "invalid UTF-8 text: ";
    case PackageError::Kind::SchemaEnum:
      return "unknown schema enum value: ";
    case PackageError::Kind::Invalid:
      return "invalid package: ";
  }
  // Reached only for a value outside the enumerators; such a kind gets an empty prefix.
  return "";
}

std::string_view name_of(PackageError::Kind kind) {
  switch (kind) {
    case PackageError::Kind::Capnp:
      return "Capnp";
    case PackageError::Kind::Io:
      return "Io";
    case PackageError::Kind::Utf8:
      return "Utf8";
    case PackageError::Kind::SchemaEnum:
      return "SchemaEnum";
    case PackageError::Kind::Invalid:
      return "Invalid";
  }
  return "";
}

template <typename Cause>
[[noreturn]] void throw_wrapped(PackageError::Kind kind, Cause cause) {
  try {
    // The cause is thrown and caught here so that std::throw_with_nested, called inside the
    // handler, captures it as the nested exception; the outer error takes the cause's message as
    // its detail.
    throw cause;
  } catch (const Error& inner) {
    std::throw_with_nested(PackageError::wrap(kind, inner.message()));
  }
}

}  // namespace

PackageError::PackageError(Kind kind, std::string detail)
    : Error(std::string(prefix_of(kind)) + detail), kind_(kind), detail_(std::move(detail)) {}

PackageError PackageError::invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }

PackageError PackageError::wrap(Kind kind, std::string held_text) {
  return {kind, std::move(held_text)};
}

std::string PackageError::debug_string() const {
  // Gives, for example, Invalid("blob digest mismatch"), with the detail quoted in debug style.
  return fmt::format("{}({})", name_of(kind_), quote(detail_, QuoteStyle::Debug));
}

void throw_invalid(std::string text) { throw PackageError::invalid(std::move(text)); }

void throw_capnp_error(std::string reader_text) {
  throw_wrapped(PackageError::Kind::Capnp, PackageCause(std::move(reader_text)));
}

void throw_io_error(int error_number) {
  // The nested cause is a SystemError for the errno, and the outer detail repeats its message.
  throw_wrapped(PackageError::Kind::Io, SystemError(error_number));
}

void throw_io_error(std::string library_text) {
  throw_wrapped(PackageError::Kind::Io, PackageCause(std::move(library_text)));
}

void throw_utf8_error(const Utf8Error& error) {
  throw_wrapped(PackageError::Kind::Utf8, PackageCause(error.message()));
}

void throw_schema_enum_error(std::uint16_t value) {
  throw_wrapped(PackageError::Kind::SchemaEnum,
                PackageCause(fmt::format(
                    "Enum value or union discriminant {} was not present in the schema.", value)));
}

std::string checked_utf8(std::string_view bytes) {
  // Returns a copy of the bytes only when check_utf8 reports no error.
  if (auto error = check_utf8(bytes)) throw_utf8_error(*error);
  return std::string(bytes);
}

}  // namespace zuv::package
