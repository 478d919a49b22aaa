#!/usr/bin/env bash
# How accurately krt sets and measures a device's clock, against krt devsim as processes:
# the device's error when a set arrives (its clock minus the computer's, right after taking the
# new time), for plain `clock set` and `clock set --align`, over loopback TCP and over a
# pseudo-terminal on which the device models a 38400-baud line; how far `clock get --precise`
# lands from a device started 2.35 s ahead; and, behind slow links (devsim --latency 150:100 and
# 800:400: round trips of 0.3-0.5 s and 1.6-2.4 s), `clock get`, `clock set --align`,
# `clock sync --max-offset 0.5 --align` (each run against a device 3 s off) and `krt serve
# --align` with 50 dial-in devices (bench/serve_dialin.py), all with default options, each with
# its failed runs, the sets the devices took and the targets for a downlink jitter J: median
# within 1.2 x J/4, worst within J/2 + 10 ms. Prints one table (milliseconds).
#   bench/clock_accuracy.sh [BUILD_DIR]     default build/; RUNS=20 runs per row, SLOW_RUNS=20
#                                           per slow row (serve: rounds of 50 devices),
#                                           LATENCIES="150:100 800:400" the slow links
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${RUNS:-20}
slow_runs=${SLOW_RUNS:-20}
krt="$build/krt"
[ -x "$krt" ] || { echo "clock_accuracy.sh: no $krt; build the krt target first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kalvoro-accuracy.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a devsim writing to $work/$1.out; sets where to what krt clock needs to reach it.
where=
devsim() {
  local name=$1
  shift
  # With --json devsim says where it is on stderr.
  "$krt" devsim "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$name.out" ] && break; sleep 0.05; done
  local first
  first=$(head -1 "$work/$name.out")
  first=${first#krt devsim: }
  case $first in
    "listening on "*) where="--host 127.0.0.1 --port ${first##*:}" ;;
    *) where="--serial $first --baud 38400" ;;
  esac
}

# median, worst absolute value and mean of the numbers on stdin, in milliseconds
stats() {
  awk '{ v = $1 * 1000; print (v < 0 ? -v : v), v }' | sort -g |
    awk '{ abs[NR] = $1; sum += $2 }
         END { if (NR == 0) { print "no figures"; exit }
               m = NR % 2 ? abs[(NR + 1) / 2] : (abs[NR / 2] + abs[NR / 2 + 1]) / 2;
               printf "%7.1f %7.1f %+8.1f %4d\n", m, abs[NR], sum / NR, NR }'
}

# The errors of the sets a devsim reported, in order.
errors() { { grep -o '"arrival_error":[-0-9.]*' "$work/$1.out" || true; } | cut -d: -f2; }

printf '%-34s %7s %7s %8s %4s\n' "row (ms)" median worst mean runs
for transport in tcp pty; do
  if [ $transport = tcp ]; then
    devsim $transport --listen 127.0.0.1:0 --json
  else
    devsim $transport --pty --baud 38400 --json
  fi
  for mode in plain align; do
    before=$(errors $transport | wc -l)
    for _ in $(seq "$runs"); do
      # Plain sets start anywhere within a second, as a user or a scheduled job would.
      sleep "0.$((RANDOM % 1000))"
      # shellcheck disable=SC2086,SC2046
      "$krt" clock set $where $([ $mode = align ] && echo --align) >/dev/null
    done
    sleep 0.2
    printf '%-34s ' "set $mode, $transport$([ $transport = pty ] && echo @38400)"
    errors $transport | tail -n +"$((before + 1))" | stats
  done
done

# One slow row: its figures, failed runs, sets taken against sets wanted, and its targets.
slow_row() {
  local label=$1 failed=$2 runs=$3 wanted=$4 jitter=$5
  printf '%-34s ' "$label"
  stats <"$work/errors"
  printf '  failed runs: %d of %d; sets taken: %d of %d; targets: median %s, worst %d\n' \
    "$failed" "$runs" "$(wc -l <"$work/errors")" "$wanted" \
    "$(awk -v j="$jitter" 'BEGIN { printf "%.0f", 1.2 * j / 4 }')" $((jitter / 2 + 10))
}

for latency in ${LATENCIES:-150:100 800:400}; do
  jitter=${latency#*:}
  name=slow${latency%%:*}
  devsim "$name" --listen 127.0.0.1:0 --json --latency "$latency"
  for task in get "set --align"; do
    before=$(errors "$name" | wc -l)
    failed=0
    for _ in $(seq "$slow_runs"); do
      # shellcheck disable=SC2086
      "$krt" clock $task $where >/dev/null 2>&1 || failed=$((failed + 1))
    done
    sleep 3  # a repeat that should not have been sent reaches the device meanwhile
    errors "$name" | tail -n +"$((before + 1))" >"$work/errors"
    slow_row "clock $task, --latency $latency" "$failed" "$slow_runs" \
      "$([ "$task" = get ] && echo 0 || echo "$slow_runs")" "$jitter"
  done

  failed=0
  : >"$work/sync-errors"
  for run in $(seq "$slow_runs"); do
    devsim "sync$run" --listen 127.0.0.1:0 --json --latency "$latency" --offset 3
    # Exit code 5: the clock was set, as it must be.
    # shellcheck disable=SC2086
    "$krt" clock sync --max-offset 0.5 --align $where >/dev/null 2>&1 || [ $? = 5 ] ||
      failed=$((failed + 1))
    sleep 3
    kill "${pids[-1]}"
    errors "sync$run" >>"$work/sync-errors"
  done
  mv "$work/sync-errors" "$work/errors"
  slow_row "clock sync --align, --latency $latency" "$failed" "$slow_runs" "$slow_runs" "$jitter"

  python3 "$root/bench/serve_dialin.py" "$build" --devices 50 --repeat "$slow_runs" --no-logs \
    --latency "$latency" --align >"$work/serve.json" 2>/dev/null || true
  python3 - "$work/serve.json" "$work/errors" >"$work/serve-counts" <<'PY'
import json, sys
rounds = [json.loads(line) for line in open(sys.argv[1])]
with open(sys.argv[2], "w") as out:
    for r in rounds:
        out.writelines(f"{e}\n" for e in r["arrival_errors"])
print(sum(r["failed_lines"] for r in rounds) + sum(r["never_set"] for r in rounds),
      sum(r["set_more"] for r in rounds), len(rounds))
PY
  read -r failed more rounds <"$work/serve-counts"
  slow_row "serve --align, 50, --latency $latency" "$failed" $((rounds * 50)) \
    $((rounds * 50)) "$jitter"
  echo "  devices set more than once: $more"
done
devsim ahead --listen 127.0.0.1:0 --offset 2.35
for _ in $(seq "$runs"); do
  # shellcheck disable=SC2086
  "$krt" clock get --precise $where | sed -n 's/^offset \([-+0-9.]*\) s.*/\1/p'
done | awk '{ print $1 - 2.35 }' >"$work/precise"
printf '%-34s ' "get --precise vs --offset 2.35, tcp"
stats <"$work/precise"
