#!/usr/bin/env bash
# Set-up and main job: installs what is missing, builds zuv-cli and plans the
# default encoder layer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_TESTS=OFF
cmake --build build/release --target zuv-cli
./build/release/zuv-cli encoder-plan -o build/release/encoder-plan.json
