/*
 * Builds the four kinds of ElfError, each with a prefixed message and its raw payload, and the
 * helpers that throw them. The Io and Object helpers read the message of the exception being
 * handled and throw the new error with that exception nested inside it.
 */
#include "zuv/elf/elf_error.hpp"

#include <exception>

#include "zuv/common/quote.hpp"

namespace zuv::elf {
namespace {

std::string current_message() {
  try {
    // The bare throw rethrows the exception being handled so the catch below can read its message;
    // with none active, std::terminate is called.
    throw;
  } catch (const std::exception& e) {
    return message_of(e);
  }
}

}  // namespace

ElfError ElfError::io(const std::string& inner) { return {Kind::Io, "I/O error: " + inner, inner}; }

ElfError ElfError::object(const std::string& inner) {
  return {Kind::Object, "object error: " + inner, inner};
}

ElfError ElfError::tool(std::string text) { return {Kind::Tool, "tool failed: " + text, text}; }

ElfError ElfError::link(std::string text) { return {Kind::Link, "link error: " + text, text}; }

std::string ElfError::debug() const {
  // Indexed by the Kind's value, so the names must stay in the enum's order.
  static constexpr const char* kNames[] = {"Io", "Object", "Tool", "Link"};
  return std::string(kNames[static_cast<int>(kind_)]) + "(" + quote(payload_, QuoteStyle::Debug) +
         ")";
}

void link_error(std::string text) { throw ElfError::link(std::move(text)); }

void rethrow_as_io() { std::throw_with_nested(ElfError::io(current_message())); }

void rethrow_as_object() { std::throw_with_nested(ElfError::object(current_message())); }

void throw_io_error(int error_number) {
  try {
    throw_system_error(error_number);
  } catch (...) {
    rethrow_as_io();
  }
}

}  // namespace zuv::elf
