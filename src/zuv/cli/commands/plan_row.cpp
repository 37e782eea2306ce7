/*
 * Builds an exchange row's text one word at a time into a single string.
 */
#include "zuv/cli/commands/plan_row.hpp"

#include <fmt/format.h>

#include <iterator>

namespace zuv::cli {

std::string format_plan_row(std::span<const std::uint32_t> words) {
  std::string text;
  // Each word takes eleven characters, a blank, "0x" and eight digits, so one reservation covers
  // the whole row.
  text.reserve(words.size() * 11);
  for (const std::uint32_t word : words) {
    fmt::format_to(std::back_inserter(text), " 0x{:08x}", word);
  }
  return text;
}

}  // namespace zuv::cli
