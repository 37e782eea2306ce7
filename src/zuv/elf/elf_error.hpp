#pragma once
// The one error of the kernel object toolchain.
//
// Io and Object wrap an operating-system error or an ELF reader error; they
// are thrown with std::throw_with_nested from inside the handler of the
// wrapped error (see rethrow_as_io / rethrow_as_object), which stays
// reachable as the cause.
#include <string>

#include "zuv/common/error.hpp"

namespace zuv::elf {

class ElfError : public Error {
 public:
  enum class Kind { Io, Object, Tool, Link };

  // "I/O error: {}" with the wrapped error's message.
  static ElfError io(const std::string& inner);
  // "object error: {}" with the wrapped reader error's message.
  static ElfError object(const std::string& inner);
  // "tool failed: {}".
  static ElfError tool(std::string text);
  // "link error: {}".
  static ElfError link(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The payload: the wrapped message, or the text of Tool and Link.
  const std::string& payload() const noexcept { return payload_; }
  // The variant name with its payload in parentheses: Tool("text").
  std::string debug() const;

 private:
  ElfError(Kind kind, std::string message, std::string payload)
      : Error(std::move(message)), kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

// Throws a Link error with the text.
[[noreturn]] void link_error(std::string text);

// Call from inside a catch handler: throws the current exception wrapped as
// Io (an operating-system error) or Object (an ELF reader error).
[[noreturn]] void rethrow_as_io();
[[noreturn]] void rethrow_as_object();

// Throws an Io error wrapping the operating system's error for `error_number`.
[[noreturn]] void throw_io_error(int error_number);

}  // namespace zuv::elf
