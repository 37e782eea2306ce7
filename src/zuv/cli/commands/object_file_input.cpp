/*
 * Reads an object file whole, turning any read failure into a path-named error.
 */
#include "zuv/cli/commands/object_file_input.hpp"

#include <exception>

#include "zuv/common/error.hpp"
#include "zuv/common/file_io.hpp"

namespace zuv::cli {

std::vector<std::uint8_t> read_object_file(const Path& path) {
  try {
    return read_file_bytes(path);
  } catch (...) {
    // The original exception stays nested inside, so both messages can be reported.
    std::throw_with_nested(ContextError("read " + path));
  }
}

}  // namespace zuv::cli
