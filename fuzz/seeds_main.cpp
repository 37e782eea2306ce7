// Writes the seed corpus of every fuzz target: one directory per target
// under the directory given, one file per seed, and TARGET.dict beside it for
// a target with a dictionary.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "seed_inputs.hpp"

namespace {

// A libFuzzer dictionary entry: the token quoted, with escapes for quotes,
// backslashes and bytes that are not printable.
std::string dictionary_entry(const std::string& token) {
  std::string entry = "\"";
  for (const unsigned char c : token) {
    if (c == '"' || c == '\\') {
      entry += '\\';
      entry += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      entry += escaped;
    } else {
      entry += static_cast<char>(c);
    }
  }
  return entry + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT_DIRECTORY\n";
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  for (const auto& set : zuv::fuzz::all_seed_sets()) {
    const auto directory = root / set.target;
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    for (const auto& seed : set.seeds) {
      std::ofstream out(directory / seed.name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                static_cast<std::streamsize>(seed.bytes.size()));
      if (!out.flush()) {
        std::cerr << "cannot write " << (directory / seed.name).string() << "\n";
        return 1;
      }
    }
    if (!set.dictionary.empty()) {
      std::ofstream out(root / (set.target + ".dict"));
      for (const auto& token : set.dictionary) out << dictionary_entry(token) << "\n";
      if (!out.flush()) {
        std::cerr << "cannot write the dictionary of " << set.target << "\n";
        return 1;
      }
    }
  }
  return 0;
}
