#!/bin/sh
# Dial-in scale: 1,000 to 100,000 devices from other processes bound to one server, each size in
# a fresh server process; prints each size's line and the growth exponent of the bind time (log
# of the time ratio over log of the size ratio) from the smallest to the largest size that ran.
# The server holds a descriptor per device: a size beyond the hard limit of open files
# (ulimit -Hn) cannot run here and is skipped with a message; the largest size that fits, in
# thousands, is run instead.
# Usage: bench/server_scale.sh [BUILD_DIR]   (a Release build with benchmarks)
set -e
build=${1:-build}
spare=100  # descriptors of the server besides its connections
limit=$(ulimit -Hn)
[ "$limit" = unlimited ] && limit=1000000000
ulimit -n "$limit"
sizes=""
skipped=0
for n in 1000 5000 10000 50000 100000; do
  if [ $((n + spare)) -gt "$limit" ]; then
    echo "skipped $n devices: the server needs $((n + spare)) descriptors, the hard limit is $limit" >&2
    skipped=1
  else
    sizes="$sizes $n"
  fi
done
fits=$(( (limit - spare) / 1000 * 1000 ))
if [ "$skipped" = 1 ] && [ "$fits" -gt 10000 ]; then
  echo "largest size within the descriptor limit: $fits devices" >&2
  sizes="$sizes $fits"
fi
for n in $sizes; do
  "$build/bench/server_scale" "$build/krt" "$n" | tee /dev/stderr
done 2>&1 >/dev/null | awk '{ print } $1 == "devices" { t[$2] = $7; if (!lo || $2 < lo) lo = $2; if ($2 > hi) hi = $2 }
  END { if (lo && hi > lo && t[lo] > 0)
          printf "growth exponent %d to %d devices: %.2f\n", lo, hi, log(t[hi] / t[lo]) / log(hi / lo) }'
