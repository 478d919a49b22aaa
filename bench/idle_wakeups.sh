#!/usr/bin/env bash
# Wake-ups of idle processes on the Qt platform: voluntary context switches summed over all
# threads (/proc/PID/task/*/status) and CPU time (/proc/PID/task/*/schedstat) over SECONDS of
# idling, for
#   - the kalvoro window, connected over TCP to krt devsim after reading the clock once
#     (a copy with its own Kalvoro.ini, on an Xvfb display; the button is clicked through XTest);
#   - krt clock get --listen ... --wait 30 while no device dials in;
#   - krt serve holding 1,000 dialled-in devices (krt devsim --dial --count 1000), all handled.
# Prints one table row per process, and which threads woke.
# Usage: bench/idle_wakeups.sh [BUILD_DIR] [SECONDS]   (BUILD_DIR default build, SECONDS 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
devices=1000
first=1000

# shellcheck source=scripts/lib/devsim.sh
. "$root/scripts/lib/devsim.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvoro-idle.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  stop_devsim
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after SECONDS.
wait_for() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# measure PID WHAT: one table row, the figures over $seconds s of the process idling.
measure() {
  python3 - "$1" "$seconds" "$2" <<'PY'
import glob, os, sys, time
pid, seconds, what = sys.argv[1], float(sys.argv[2]), sys.argv[3]

def sample():
    threads = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(f"{task}/comm") as f:
                name = f.read().strip()
            with open(f"{task}/status") as f:
                switches = next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))
            with open(f"{task}/schedstat") as f:
                run_ns = int(f.read().split()[0])
        except (OSError, StopIteration):
            continue
        threads[os.path.basename(task)] = (name, switches, run_ns)
    return threads

before, start = sample(), time.monotonic()
time.sleep(seconds)
after, elapsed = sample(), time.monotonic() - start
woke, switches, run_ns = [], 0, 0
for tid, (name, s, r) in after.items():
    s0, r0 = before.get(tid, (name, 0, 0))[1:]
    switches += s - s0
    run_ns += r - r0
    if s > s0:
        woke.append(f"{name} {s - s0}")
print(f"| {what} | {switches / elapsed:.1f} | {100 * run_ns / 1e9 / elapsed:.2f} | {elapsed:.0f} s | "
      f"{', '.join(woke) or 'none'} |")
PY
}

echo "| idle process | wake-ups/s | CPU % of a core | over | threads that woke (switches) |"
echo "|---|---|---|---|---|"

# The window. Without Xvfb or XTest the row says so.
if command -v Xvfb >/dev/null && command -v xwininfo >/dev/null &&
  python3 -c 'import ctypes, ctypes.util; assert ctypes.util.find_library("Xtst")' 2>/dev/null; then
  start_devsim "$build/krt" "$work/devsim.out" --address 2
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  wait_for 10 test -s "$work/display"
  display=$(head -n1 "$work/display")
  export DISPLAY=":$display"
  mkdir "$work/app"
  kalvoro_copy "$build" "$work/app"
  "$work/app/kalvoro" >/dev/null 2>&1 &
  window=$!
  pids+=("$window")
  wait_for 10 sh -c 'xwininfo -name Kalvoro >/dev/null 2>&1'
  left=$(xwininfo -name Kalvoro | sed -n 's/.*Absolute upper-left X: *//p')
  top=$(xwininfo -name Kalvoro | sed -n 's/.*Absolute upper-left Y: *//p')
  # The middle of "Az idő leolvasása" (buttGetTime at 260,302, 123x25 in the window).
  python3 - $((left + 321)) $((top + 314)) <<'PY'
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[1]), int(sys.argv[2]), 0)
xtst.XTestFakeButtonEvent(display, 1, 1, 0)
xtst.XTestFakeButtonEvent(display, 1, 0, 0)
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
  if wait_for 10 sh -c "ss -tnp | grep -q ':$port .*pid=$window,'"; then
    sleep 2  # the read-clock answer, then nothing
    measure "$window" "\`kalvoro\` window, connected to \`krt devsim\` after one read (TCP, Xvfb)"
  else
    echo "| \`kalvoro\` window | not measured: it did not connect | | | |"
  fi
  kill "$window"
  stop_devsim
  # shellcheck disable=SC2034  # stop_devsim's: that device has ended
  devsim_pid=''
else
  echo "| \`kalvoro\` window | not measured: needs Xvfb, xwininfo and libXtst | | | |"
fi

# krt clock get --listen, waiting for a device that does not come.
port=$(free_port)
"$build/krt" clock get --listen "127.0.0.1:$port" --wait $((seconds + 20)) >/dev/null 2>&1 &
listener=$!
pids+=("$listener")
wait_for 10 sh -c "ss -tlnp | grep -q ':$port .*pid=$listener,'"
measure "$listener" "\`krt clock get --listen PORT --wait 30\`, no device dialling"
kill "$listener"

# krt serve with every device dialled in and handled.
port=$(free_port)
"$build/krt" serve --listen "127.0.0.1:$port" --addresses "$first-$((first + devices - 1))" \
  --variant krtw >"$work/serve.out" 2>/dev/null &
server=$!
pids+=("$server")
wait_for 10 sh -c "ss -tlnp | grep -q ':$port .*pid=$server,'"
"$build/krt" devsim --dial "127.0.0.1:$port" --count "$devices" --first-address "$first" \
  --variant krtw >/dev/null 2>&1 &
pids+=($!)
if wait_for 120 sh -c "[ \$(wc -l <'$work/serve.out') -ge $devices ]"; then
  sleep 1
  measure "$server" "\`krt serve\`, 1,000 dialled-in devices handled and idle"
else
  echo "| \`krt serve\` with 1,000 devices | not measured: $(wc -l <"$work/serve.out") handled | | | |"
fi
