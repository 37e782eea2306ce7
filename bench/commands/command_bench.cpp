// Whole commands as a user runs them: every run is a new process on fresh
// memory, timed from fork to exit, beside the floor of the same work (the
// command_floor program, or profile-inspect of the same file for
// profile-render). Pairs run interleaved, the order alternating per round,
// and the medians of several rounds are reported with the ratio to the floor,
// the CPU times and minor page faults of both sides (which the load of a
// shared machine disturbs less than the wall clock) and the command's peak
// resident memory. Fresh memory is what separates most commands from their
// floors (a package builder holds every blob's compressed frame until the
// message is written; the floor reuses one buffer), so the price of writing
// the image bytes' worth of fresh memory is measured in the same rounds and
// printed last.
//
//   zuv_command_bench [--rounds N] [--only NAME[,NAME...]] [--data DIR] [--cli PATH] [--floor PATH]
//
// The inputs (about 2 GB) are written into --data once (default
// /tmp/zuv_command_bench) and reused by later runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

struct Usage {
  double wall = 0;  // seconds
  double user = 0;
  double system = 0;
  double peak_bytes = 0;
  double page_faults = 0;  // minor ones: fresh memory and mapped pages first touched
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Runs the command with its standard output discarded; a failure ends the
// benchmark with the command's standard error.
Usage run_process(const std::vector<std::string>& command, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream text(log);
    std::fprintf(stderr, "failed: %s\n%s", joined(command).c_str(),
                 std::string(std::istreambuf_iterator<char>(text), {}).c_str());
    std::exit(1);
  }
  const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {wall, seconds(usage.ru_utime), seconds(usage.ru_stime), double(usage.ru_maxrss) * 1024,
          double(usage.ru_minflt)};
}

struct Pair {
  std::string name;
  std::vector<std::string> command;
  std::vector<std::string> floor;
  fs::path output;  // removed before every run of either side
  std::string floor_name;
  double reference_bytes;  // peak memory is reported as a multiple of this
  std::string reference_name;
  double time_goal;
  double peak_goal;  // 0: none
  std::vector<Usage> command_runs{}, floor_runs{};
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Field>
double median_of(const std::vector<Usage>& runs, Field field) {
  std::vector<double> values;
  for (const Usage& run : runs) values.push_back(field(run));
  return median(values);
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<std::string> only;
  fs::path data = "/tmp/zuv_command_bench";
  std::string cli = ZUV_CLI_PATH;
  std::string floor = ZUV_FLOOR_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (option == "--only")
      only = split(argv[i + 1]);
    else if (option == "--data")
      data = argv[i + 1];
    else if (option == "--cli")
      cli = argv[i + 1];
    else if (option == "--floor")
      floor = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }

  const zuv::bench::CommandFixtures inputs = zuv::bench::command_fixtures(data);
  const fs::path out = data / "out";
  fs::create_directories(out);
  const fs::path log = out / "stderr.txt";
  const fs::path package = data / "card.zpkg";
  if (!fs::exists(package)) {
    run_process({cli, "package-elf-directory", inputs.elf_directory, "-o", package}, log);
  }

  const double image_bytes = double(zuv::bench::kCommandTiles) * zuv::bench::kElfImageBytes;
  const double profile_bytes = double(fs::file_size(inputs.profile));
  std::vector<Pair> pairs = {
      {"package-elf-directory",
       {cli, "package-elf-directory", inputs.elf_directory, "-o", out / "elf.zpkg"},
       {floor, "elf-directory", inputs.elf_directory, out / "elf.zpkg"},
       out / "elf.zpkg",
       "read, SHA-256, compress, write",
       image_bytes,
       "image bytes",
       1.2,
       0},
      {"package-inspect",
       {cli, "package-inspect", package},
       {floor, "inspect", package},
       {},
       "map, decompress into one buffer, SHA-256",
       image_bytes,
       "image bytes",
       1.3,
       1.6},
      {"package-extract-tile",
       {cli, "package-extract-tile", package, "700", "-o", out / "tile.bin"},
       {floor, "inspect", package},
       out / "tile.bin",
       "map, decompress into one buffer, SHA-256",
       image_bytes,
       "image bytes",
       1.3,
       1.6},
      {"package-import-zuvimg",
       {cli, "package-import-zuvimg", inputs.legacy_image, inputs.host_manifest, "-o",
        out / "import.zpkg"},
       {floor, "import", inputs.legacy_image, out / "import.zpkg"},
       out / "import.zpkg",
       "copy, patch, CRC-32, SHA-256, compress, write",
       image_bytes,
       "image bytes",
       1.3,
       0},
      {"profile-render",
       {cli, "profile-render", inputs.profile, "-o", out / "profile.html"},
       {cli, "profile-inspect", inputs.profile},
       out / "profile.html",
       "profile-inspect of the same file",
       profile_bytes,
       "profile file",
       1.3,
       2.0},
  };
  if (!only.empty()) {
    std::erase_if(pairs, [&](const Pair& pair) {
      return std::find(only.begin(), only.end(), pair.name) == only.end();
    });
  }

  std::printf("command bench: %d rounds, cli %s, load average %.1f at start\n", rounds, cli.c_str(),
              load_average());
  std::vector<Usage> fresh_memory;
  const std::vector<std::string> touch = {floor, "touch",
                                          std::to_string(static_cast<std::uint64_t>(image_bytes))};
  for (int round = 0; round < rounds; ++round) {
    fresh_memory.push_back(run_process(touch, log));
    for (Pair& pair : pairs) {
      const auto run = [&](const std::vector<std::string>& command, std::vector<Usage>& runs) {
        if (!pair.output.empty()) fs::remove(pair.output);
        runs.push_back(run_process(command, log));
      };
      if (round % 2 == 0) {
        run(pair.floor, pair.floor_runs);
        run(pair.command, pair.command_runs);
      } else {
        run(pair.command, pair.command_runs);
        run(pair.floor, pair.floor_runs);
      }
    }
    std::fprintf(stderr, "round %d done\n", round + 1);
  }

  std::printf("%-22s %9s %9s %7s %5s  %17s %17s  %15s  %9s %7s %5s  %s\n", "command", "floor ms",
              "cmd ms", "ratio", "goal", "cmd user/sys ms", "floor user/sys ms", "faults cmd/floor",
              "peak MB", "peak x", "goal", "floor");
  for (const Pair& pair : pairs) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < pair.command_runs.size(); ++i) {
      ratios.push_back(pair.command_runs[i].wall / pair.floor_runs[i].wall);
    }
    const auto wall = [](const Usage& u) { return u.wall * 1e3; };
    const auto user = [](const Usage& u) { return u.user * 1e3; };
    const auto system = [](const Usage& u) { return u.system * 1e3; };
    const auto peak = [](const Usage& u) { return u.peak_bytes; };
    const auto faults = [](const Usage& u) { return u.page_faults; };
    const double peak_bytes = median_of(pair.command_runs, peak);
    std::printf(
        "%-22s %9.0f %9.0f %6.2fx %4.1fx  %8.0f/%-8.0f %8.0f/%-8.0f  %7.0f/%-7.0f  %9.0f %6.2fx %4s  "
        "%s (peak of %s)\n",
        pair.name.c_str(), median_of(pair.floor_runs, wall), median_of(pair.command_runs, wall),
        median(ratios), pair.time_goal, median_of(pair.command_runs, user),
        median_of(pair.command_runs, system), median_of(pair.floor_runs, user),
        median_of(pair.floor_runs, system), median_of(pair.command_runs, faults),
        median_of(pair.floor_runs, faults), peak_bytes / 1e6, peak_bytes / pair.reference_bytes,
        pair.peak_goal > 0 ? (std::to_string(pair.peak_goal).substr(0, 3) + "x").c_str() : "-",
        pair.floor_name.c_str(), pair.reference_name.c_str());
  }
  const auto wall_ms = [](const Usage& u) { return u.wall * 1e3; };
  std::printf("fresh memory: writing %.0f MB of it takes %.0f ms (median)\n", image_bytes / 1e6,
              median_of(fresh_memory, wall_ms));
  std::printf("load average %.1f at end\n", load_average());
  return 0;
}
