#!/usr/bin/env bash
# Writes the README's example inputs (kernel objects, a per-tile ELF directory,
# a legacy tile image with its host manifest, a profile and a memory profile)
# into DIRECTORY, build/examples by default. They are made by
# zuv-example-inputs, built beside zuv-cli in build/release/examples.
set -euo pipefail
out="$(realpath -m "${1:-$(dirname "$0")/../build/examples}")"
cd "$(dirname "$0")/.."

if [[ ! -f build/release/CMakeCache.txt ]]; then
  bash scripts/install-deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_TESTS=OFF
fi
cmake --build build/release --target zuv-cli zuv-example-inputs
./build/release/examples/zuv-example-inputs "$out"
