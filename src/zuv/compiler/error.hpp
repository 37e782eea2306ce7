#pragma once
// The one error type of the graph compiler.
#include <string>

#include "zuv/common/error.hpp"

namespace zuv::compiler {

class CompileError : public Error {
 public:
  enum class Kind {
    Graph,     // "invalid graph: {}": graph, option, transfer, encoder and lowering checks
    Memory,    // "SRAM allocation failed: {}": placement and missing allocations
    Exchange,  // "exchange lowering failed: {}": a wrapped exchange planner error
  };

  static CompileError graph(std::string detail);
  static CompileError memory(std::string detail);
  // The Exchange kind around the planner's error. Throw it with
  // std::throw_with_nested from the handler so the planner's error stays its cause.
  static CompileError wrap(const Error& exchange_error);

  Kind kind() const noexcept { return kind_; }
  // The payload: the detail text, or the wrapped error's message.
  const std::string& detail() const noexcept { return detail_; }
  // Diagnostic rendering: the kind and its payload, as in Graph("graph has no outputs").
  std::string debug() const;

 private:
  CompileError(Kind kind, std::string detail);

  Kind kind_;
  std::string detail_;
};

}  // namespace zuv::compiler
