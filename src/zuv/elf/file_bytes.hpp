#pragma once
// Whole-file reads and writes with the system's own error messages.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zuv::elf {

// The whole file; throws SystemError (also for memory that cannot be had).
std::vector<std::uint8_t> read_file_bytes(const std::string& path);

// Creates or truncates the file and writes the bytes; throws SystemError for
// a failed open, write or close.
void write_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace zuv::elf
