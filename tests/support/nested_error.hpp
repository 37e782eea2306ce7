#pragma once
// Chains of nested errors as the libraries throw them: a root error wrapped
// in ContextError after ContextError.
#include <exception>
#include <string>
#include <vector>

#include "zuv/common/error.hpp"

namespace zuv::testing {

// `root` nested in a ContextError of each message in turn, the last one
// outermost: nested_error(SystemError(ENOENT), {"read a.o", "link a.o"})
// reads "link a.o", caused by "read a.o", caused by the system's message.
template <typename Root>
std::exception_ptr nested_error(const Root& root, const std::vector<std::string>& contexts) {
  std::exception_ptr error = std::make_exception_ptr(root);
  for (const std::string& context : contexts) {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      try {
        std::throw_with_nested(ContextError(context));
      } catch (...) {
        error = std::current_exception();
      }
    }
  }
  return error;
}

// Throws that chain.
template <typename Root>
[[noreturn]] void throw_nested_error(const Root& root, const std::vector<std::string>& contexts) {
  std::rethrow_exception(nested_error(root, contexts));
}

}  // namespace zuv::testing
