#!/usr/bin/env bash
# Set-up and test suite: installs what is missing, checks the C++ files'
# format, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test; the fuzz targets (clang) run over their seeds once first.
# The memory ladder runs the main job's release build of zuv-cli, built here
# too: a sanitizer build cannot run under an address-space limit.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
bash scripts/check-format.sh
bash scripts/fuzz.sh 0
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_TESTS=OFF
cmake --build build/release --target zuv-cli
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_SANITIZE=ON -DZUV_BENCHMARKS=ON \
  -DZUV_LADDER_BINARY="$PWD/build/release/zuv-cli"
cmake --build build/sanitize
ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)"
