#pragma once
// Opening the profile files named on the command line.
#include "zuv/cli/command_line/command.hpp"
#include "zuv/package/memory_profile.hpp"
#include "zuv/package/profile_report.hpp"

namespace zuv::cli {

// Open failures are the operating system's errors; read failures the
// package library's.
package::ProfileReport read_profile_file(const Path& path);
package::memory_profile::MemoryProfile read_memory_profile_file(const Path& path);

}  // namespace zuv::cli
