#pragma once
// Files of the source tree, for tests and benchmarks that read the page
// harnesses or the README.
#include <filesystem>
#include <string>

namespace zuv::testing {

// $ZUV_SOURCE_DIR, else the tree this was built from.
std::filesystem::path source_dir();

// The whole file at `relative_path` under source_dir(); empty when unreadable.
std::string read_source_file(const std::string& relative_path);

}  // namespace zuv::testing
