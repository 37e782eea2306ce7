/*
 * Builds compile errors whose message puts a prefix for their kind before the detail. The detail
 * is also kept on its own for debug(), which shows the kind and the Debug-quoted detail, e.g.
 * Memory("address overflow"). wrap turns another Error's message into the detail of an Exchange
 * error.
 */
#include "zuv/compiler/error.hpp"

#include <fmt/format.h>

#include "zuv/common/quote.hpp"

namespace zuv::compiler {
namespace {

std::string message_of(CompileError::Kind kind, const std::string& detail) {
  switch (kind) {
    case CompileError::Kind::Graph:
      return fmt::format("invalid graph: {}", detail);
    case CompileError::Kind::Memory:
      return fmt::format("SRAM allocation failed: {}", detail);
    case CompileError::Kind::Exchange:
      return fmt::format("exchange lowering failed: {}", detail);
  }
  // Reached only for a Kind value outside the enumerators.
  return detail;
}

const char* kind_name(CompileError::Kind kind) {
  switch (kind) {
    case CompileError::Kind::Graph:
      return "Graph";
    case CompileError::Kind::Memory:
      return "Memory";
    case CompileError::Kind::Exchange:
      return "Exchange";
  }
  return "Unknown";
}

}  // namespace

CompileError::CompileError(Kind kind, std::string detail)
    : Error(message_of(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

CompileError CompileError::graph(std::string detail) {
  return CompileError(Kind::Graph, std::move(detail));
}

CompileError CompileError::memory(std::string detail) {
  return CompileError(Kind::Memory, std::move(detail));
}

CompileError CompileError::wrap(const Error& exchange_error) {
  return CompileError(Kind::Exchange, exchange_error.message());
}

std::string CompileError::debug() const {
  return fmt::format("{}({})", kind_name(kind_), quote(detail_, QuoteStyle::Debug));
}

}  // namespace zuv::compiler
