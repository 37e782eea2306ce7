#pragma once
// The error model shared by every library.
//
// Each library throws its own error type, derived from zuv::Error, with a kind
// and a message built from that kind's fixed template. An error that wraps
// another is thrown with std::throw_with_nested from inside the handler of the
// inner one, so the inner error stays reachable as its cause; error_chain()
// walks that chain for the front end's report.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

class Error : public std::exception {
 public:
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 protected:
  explicit Error(std::string message) : message_(std::move(message)) {}

 private:
  std::string message_;
};

// An operating-system failure: the system's own message for an errno value.
class SystemError : public Error {
 public:
  explicit SystemError(int error_number);
  int error_number() const noexcept { return error_number_; }

 private:
  int error_number_;
};

// Throws SystemError for the current errno. Call it before any clean-up that
// could change errno.
[[noreturn]] void throw_system_error();
[[noreturn]] void throw_system_error(int error_number);

// A message that only adds context to the error it wraps ("read {}").
class ContextError : public Error {
 public:
  explicit ContextError(std::string message) : Error(std::move(message)) {}
};

// An exception's message; a failed allocation, whose text from the runtime
// ("std::bad_alloc") says nothing to a reader, reads "out of memory".
std::string message_of(const std::exception& error);

// Messages (message_of) of an exception and of every error nested inside it,
// outermost first.
std::vector<std::string> error_chain(std::exception_ptr error);

// The chain below the outermost error.
std::vector<std::string> error_causes(std::exception_ptr error);

}  // namespace zuv
