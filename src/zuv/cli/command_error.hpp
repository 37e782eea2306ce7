#pragma once
// A subcommand's own failure: a message without a cause.
#include <string>

#include "zuv/common/error.hpp"

namespace zuv::cli {

class CommandError : public Error {
 public:
  explicit CommandError(std::string message) : Error(std::move(message)) {}
};

}  // namespace zuv::cli
