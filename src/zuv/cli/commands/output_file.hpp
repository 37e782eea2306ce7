#pragma once
// Output files that subcommands write whole.
#include <string_view>

#include "zuv/cli/command.hpp"

namespace zuv::cli {

// Creates or truncates the file and writes the whole text; any failure,
// including one reported only at close, is thrown as the operating system's
// error (SystemError).
void write_text_file(const Path& path, std::string_view text);

}  // namespace zuv::cli
