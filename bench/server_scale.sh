#!/bin/sh
# Dial-in scale: 1,000, 5,000 and 10,000 devices from other processes bound to one server,
# each size in a fresh server process; prints each size's line and the growth exponent of
# the bind time (log of the time ratio over log of the size ratio, 1,000 to 10,000).
# Usage: bench/server_scale.sh [BUILD_DIR]   (a Release build with benchmarks)
set -e
build=${1:-build}
for n in 1000 5000 10000; do
  "$build/bench/server_scale" "$build/krt" "$n" | tee /dev/stderr
done 2>&1 >/dev/null | awk '{ print } $1 == "devices" { t[$2] = $7 }
  END { if (t[1000] > 0 && t[10000] > 0)
          printf "growth exponent 1,000 to 10,000: %.2f\n", log(t[10000] / t[1000]) / log(10) }'
