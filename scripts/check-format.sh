#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of
# it under the tree's .clang-format. Installs nothing: clang-format comes with
# scripts/install-deps.sh --tests.
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
echo "format: $(git ls-files -- '*.cpp' '*.hpp' | wc -l) files as clang-format lays them out"
