#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in build-fuzz/ and runs
# them. Each target's corpus grows in build-fuzz/fuzz/corpus/<target>/, seeded from fuzz/seeds/;
# findings land in build-fuzz/fuzz/findings/ and fail the run.
#   scripts/fuzz.sh SECONDS [TARGET...]   every target (or those named) for SECONDS each
#   scripts/fuzz.sh --smoke               every target for 30 s (CI)
# Targets: the file names fuzz/*_fuzz.cpp without .cpp (protocol_fuzz, ini_fuzz, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,8p' "$0" >&2; exit 2; }
[ $# -ge 1 ] || usage
if [ "$1" = "--smoke" ]; then
  [ $# -eq 1 ] || usage
  seconds=30
  shift
elif [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
else
  usage
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DKALVORO_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings=build-fuzz/fuzz/findings
mkdir -p "$findings"
for target in "${targets[@]}"; do
  corpus=build-fuzz/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: $seconds s" >&2
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus" "fuzz/seeds/${target%_fuzz}"
done
