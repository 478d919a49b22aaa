#!/usr/bin/env bash
# Builds Kalvoro for Release in build-rel/ (Ninja), runs every benchmark beside its baseline in
# the same run, and rewrites the generated table of docs/benchmarks.md with the machine it ran
# on and how to reproduce each row. 3-10 minutes on 2 cores once the build is done, with load.
#   scripts/bench.sh                  build-rel/, RUNS=20 process and accuracy runs per row
#   RUNS=5 REPETITIONS=1 scripts/bench.sh   a quicker, rougher pass
#   KALVORO_BUILD_DIR=other scripts/bench.sh  use (and build) another build folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVORO_BUILD_DIR:-$root/build-rel}
runs=${RUNS:-20}
repetitions=${REPETITIONS:-3}
case "${1:-}" in
  -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
  "") ;;
  *) echo "bench.sh: takes no arguments" >&2; exit 2 ;;
esac

if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || ! command -v python3 >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then bash "$root/scripts/install-deps.sh"; else sudo bash "$root/scripts/install-deps.sh"; fi
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVORO_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --target kalvoro krt protocol_bench log_bench link_bench server_bench \
  server_scale link_idle set_clock_baseline

start=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvoro-bench.XXXXXX")
# shellcheck source=lib/devsim.sh
. "$root/scripts/lib/devsim.sh"
cleanup() {
  stop_devsim
  rm -rf "$work"
}
trap cleanup EXIT

# Runs one Google Benchmark program; its results go to $work/NAME.json, its console report to
# $work/NAME.txt and the terminal.
gbench() {
  local name=$1
  shift
  echo "== $name $*"
  "$build/bench/$name" --benchmark_out="$work/$name.json" --benchmark_out_format=json "$@" |
    tee "$work/$name.txt"
}
gbench protocol_bench --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
gbench link_bench --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
gbench log_bench
gbench server_bench
echo "== bench/server_scale.sh"
"$root/bench/server_scale.sh" "$build" | tee "$work/server_scale.txt"

echo "== whole processes, $runs runs each"
start_devsim "$build/krt" "$work/devsim.out" --address 2
mkdir "$work/app"
kalvoro_copy "$build" "$work/app"
python3 "$root/bench/bench_report.py" time "$runs" "$work/processes.json" \
  "baseline=$build/bench/set_clock_baseline 127.0.0.1 $port 2" \
  "krt=$build/krt clock set --host 127.0.0.1 --port $port --address 2" \
  "kalvoro=$work/app/kalvoro -start"

echo "== link_idle, 10 s"
"$build/bench/link_idle" 127.0.0.1 "$port" 10 | tee "$work/link_idle.txt"

echo "== idle wake-ups, 10 s each"
"$root/bench/idle_wakeups.sh" "$build" 10 | tee "$work/idle_wakeups.txt"

echo "== clock accuracy, $runs runs per row"
RUNS=$runs "$root/bench/clock_accuracy.sh" "$build" | tee "$work/accuracy.txt"

BENCH_SECONDS=$((SECONDS - start)) BENCH_BUILD_NAME=$(realpath --relative-to="$root" "$build") BENCH_RUNS=$runs \
  BENCH_REPETITIONS=$repetitions BENCH_COMMIT=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown) \
  python3 "$root/bench/bench_report.py" table "$work" "$root/docs/benchmarks.md"
echo "bench.sh: docs/benchmarks.md rewritten"
