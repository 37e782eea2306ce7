// Writes the seed corpus of every fuzz target: one directory per target
// under the directory given, one file per seed.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "seed_inputs.hpp"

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
      out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
      if (!out.flush()) {
        std::cerr << "cannot write " << (directory / seed.name).string() << "\n";
        return 1;
      }
    }
  }
  return 0;
}
