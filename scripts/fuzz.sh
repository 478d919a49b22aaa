#!/usr/bin/env bash
# Builds the codec's fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) in build-fuzz/
# and runs it for the given number of seconds. Findings land in build-fuzz/fuzz/findings/.
#   scripts/fuzz.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS" >&2
  exit 2
fi
seconds=$1

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DKALVORO_BENCH=OFF
cmake --build build-fuzz --target protocol_fuzz

corpus=build-fuzz/fuzz/corpus
findings=build-fuzz/fuzz/findings
mkdir -p "$corpus" "$findings"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build-fuzz/fuzz/protocol_fuzz -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$findings/" "$corpus" fuzz/seeds
