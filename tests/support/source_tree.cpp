/*
 * Locates the source tree, from the environment or a build-time default, and reads its files
 * whole.
 */
#include "support/source_tree.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zuv::testing {

std::filesystem::path source_dir() {
  const char* dir = std::getenv("ZUV_SOURCE_DIR");
  return dir != nullptr ? dir : ZUV_DEFAULT_SOURCE_DIR;
}

std::string read_source_file(const std::string& relative_path) {
  std::ifstream in(source_dir() / relative_path, std::ios::binary);
  std::stringstream text;
  // A file that failed to open copies nothing, so the result is empty.
  text << in.rdbuf();
  return text.str();
}

}  // namespace zuv::testing
