#pragma once
// Whole regular files mapped read-only, sharing the pages of the file cache
// instead of copying them into fresh memory.
//
// The pages are read in when the file is mapped, so a read error shows there
// and the caller falls back to reading the file. A file that another process
// shortens while it is mapped can still end the process with SIGBUS, as with
// any mapped file; the inputs mapped here are files named on the command line.
#include <optional>

#include "zuv/common/shared_bytes.hpp"

namespace zuv {

// The whole file open as `fd`, mapped read-only with its pages read in, or
// nothing when it is not a non-empty regular file or cannot be mapped and
// read in whole; the descriptor may be closed afterwards.
std::optional<SharedBytes> map_whole_file(int fd);

}  // namespace zuv
