#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs them.
#
#   scripts/fuzz.sh [--jobs N] [SECONDS] [TARGET...]
#
# SECONDS 0 (the default) runs every target over its seeds once: the
# regression run of CI, a few seconds. Otherwise each target fuzzes for
# SECONDS, N targets at a time (default 1), starting from its seeds and the
# corpus earlier runs kept in build/fuzz/corpus/TARGET. Findings (crash-,
# leak-, timeout-, oom- files) land in build/fuzz/findings/TARGET, the
# fuzzer's output in build/fuzz/logs/TARGET.log; reproduce one with
#   build/fuzz/fuzz/fuzz_TARGET FINDING
# TARGET names are those of fuzz/*.cpp (package_file, command_line, ...);
# none means all. Installs nothing: clang and libclang-rt-14-dev must be there
# (scripts/install-deps.sh --tests).
set -euo pipefail
# One block, read whole before it runs: editing this file during a long run
# does not change the run.
{
cd "$(dirname "$0")/.."

jobs=1
if [[ "${1:-}" == "--jobs" ]]; then
  jobs="$2"
  shift 2
fi
seconds="${1:-0}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(package_file profile memory_profile legacy_image host_manifest
           elf_reader object_inspect link config_image command_line)
fi

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZUV_FUZZ=ON -DZUV_TESTS=OFF -DZUV_BENCHMARKS=OFF > /dev/null
cmake --build "$build" --target zuv_fuzz
"$build/fuzz/zuv_fuzz_seeds" "$build/seeds"
root="$(pwd)/$build"
mkdir -p "$root/logs"

# Inputs are a few KiB: an allocation beyond this trusts a size the input declares.
# The readers of Cap'n Proto files (and the command lines that run them) are
# the exception: a message of a few words may fill their model with as many
# default elements as the traversal limit allows, about 1 GiB built in seconds
# (tens of seconds under the sanitizers; see src/zuv/package/capnp_file.hpp).
limits_of() {
  case "$1" in
    profile | memory_profile | package_file | command_line)
      echo "-rss_limit_mb=4096 -malloc_limit_mb=1280 -timeout=90" ;;
    *) echo "-rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=20" ;;
  esac
}

run_target() {
  local target="$1"
  local findings="$root/findings/$target"
  local corpus="$root/corpus/$target"
  mkdir -p "$findings" "$corpus"
  local flags
  read -r -a flags <<< "$(limits_of "$target")"
  flags+=(-artifact_prefix="$findings/" -print_final_stats=1)
  if [[ -f "$root/seeds/$target.dict" ]]; then flags+=(-dict="$root/seeds/$target.dict"); fi
  if ((seconds == 0)); then
    "$root/fuzz/fuzz_$target" "${flags[@]}" -runs=0 "$root/seeds/$target"
  else
    "$root/fuzz/fuzz_$target" "${flags[@]}" -use_value_profile=1 -max_total_time="$seconds" \
      "$corpus" "$root/seeds/$target"
  fi > "$root/logs/$target.log" 2>&1
}

# One line per target: executions and coverage (libFuzzer's cov and ft) from its log.
summary() {
  local target="$1" status="$2" log="$root/logs/$1.log"
  local execs cov ft
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  printf '%-16s %s executions=%s cov=%s ft=%s\n' "$target" "$status" "${execs:-?}" "${cov:-?}" "${ft:-?}"
}

declare -A pids=()
failed=()
passed=0
finish() {
  local target="$1"
  if wait "${pids[$target]}"; then
    summary "$target" ok
    passed=$((passed + 1))
  else
    summary "$target" FAILED
    failed+=("$target")
    tail -n 40 "$root/logs/$target.log"
  fi
  unset "pids[$target]"
}

for target in "${targets[@]}"; do
  while ((${#pids[@]} >= jobs)); do
    wait -n || true
    for running in "${!pids[@]}"; do
      kill -0 "${pids[$running]}" 2>/dev/null || finish "$running"
    done
  done
  run_target "$target" &
  pids[$target]=$!
done
for running in "${!pids[@]}"; do finish "$running"; done

echo "fuzz: ${passed} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
exit
}
