/*
 * Builds the errno-carrying error and flattens an exception and the errors nested inside it into a
 * list of messages. error_chain does the walk and error_causes drops its head.
 */
#include "zuv/common/error.hpp"

#include <cerrno>
#include <cstring>
#include <new>

namespace zuv {

SystemError::SystemError(int error_number)
    : Error(std::strerror(error_number)), error_number_(error_number) {}

void throw_system_error() { throw_system_error(errno); }

void throw_system_error(int error_number) { throw SystemError(error_number); }

std::string message_of(const std::exception& error) {
  return dynamic_cast<const std::bad_alloc*>(&error) ? "out of memory" : error.what();
}

std::vector<std::string> error_chain(std::exception_ptr error) {
  std::vector<std::string> chain;
  while (error) {
    std::exception_ptr inner;
    try {
      // Each round rethrows the current error to learn its type. rethrow_if_nested throws the
      // wrapped cause, if there is one, and that cause becomes the next round's error. Without a
      // cause, inner stays null and the loop ends.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      chain.push_back(message_of(e));
      try {
        std::rethrow_if_nested(e);
      } catch (...) {
        inner = std::current_exception();
      }
    } catch (...) {
      // An exception that is not a std::exception exposes no cause, so the chain ends with it.
      chain.emplace_back("unknown error");
    }
    error = inner;
  }
  return chain;
}

std::vector<std::string> error_causes(std::exception_ptr error) {
  auto chain = error_chain(std::move(error));
  if (!chain.empty()) chain.erase(chain.begin());
  return chain;
}

}  // namespace zuv
