#pragma once
// The host manifest: a text file that describes an application's host pages,
// their attach order, the command word, the start-up mark and the host calls.
//
//   ZUV-HOST-EXCHANGE 1          # header, the first significant line
//   startup-mark VALUE
//   page INDEX SIZE
//   attach PAGE
//   command PAGE OFFSET
//   call NAME COMMAND PHASES
//   input CALL PAGE PAGE_OFFSET FILE_OFFSET SIZE
//   output CALL PAGE PAGE_OFFSET FILE_OFFSET SIZE
//
// Only the syntax of each line is checked here; whether the description is
// consistent is a rule of the package and checked when it is written.
#include <string>
#include <string_view>

#include "zuv/common/error.hpp"
#include "zuv/package/model.hpp"

namespace zuv::cli {

class HostManifestError : public Error {
 public:
  enum class Kind { Empty, Line, Number };

  HostManifestError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Parses the whole manifest text; throws HostManifestError at the first fault.
package::HostExchange parse_host_manifest(std::string_view text);

}  // namespace zuv::cli
