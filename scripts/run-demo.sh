#!/usr/bin/env bash
# The main job: builds Kalvoro if needed, starts a simulated device (krt devsim) on a free
# loopback TCP port and opens the window against it. The window runs from a temporary copy of
# the program with its own Kalvoro.ini, so your own settings file is never touched.
# Without a display it says so and shows the same through `krt clock set` and `krt clock get`.
#   scripts/run-demo.sh                        build in build/
#   KALVORO_BUILD_DIR=other scripts/run-demo.sh  use (and build) another build folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KALVORO_BUILD_DIR:-$root/build}
case "${1:-}" in
  -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
  "") ;;
  *) echo "run-demo.sh: takes no arguments" >&2; exit 2 ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    bash "$root/scripts/install-deps.sh"
  else
    sudo bash "$root/scripts/install-deps.sh"
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target kalvoro krt

# shellcheck source=lib/devsim.sh
. "$root/scripts/lib/devsim.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvoro-demo.XXXXXX")
cleanup() {
  stop_devsim
  rm -rf "$work"
}
trap cleanup EXIT

# The simulated device at address 2 runs an hour ahead, so that setting its clock shows.
start_devsim "$build/krt" "$work/devsim.out" --address 2 --clock-offset 3600
echo "Simulated KRT device (address 2, its clock an hour ahead) listening on 127.0.0.1:$port"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window: the same"
  echo "through krt, which talks to the device with the window's link settings."
  clock() { "$build/krt" clock "$1" --host 127.0.0.1 --port "$port" --address 2; }
  echo "Computer's time:                  $(date '+%Y-%m-%d %H:%M:%S')"
  echo "Az idő leolvasása:                $(clock get)"
  echo "A pontos idő beállítása:          $(clock set)"
  echo "Az idő leolvasása:                $(clock get)"
  exit 0
fi

kalvoro_copy "$build" "$work"
echo "Opening the window (a copy in $work with its own Kalvoro.ini). Press"
echo "\"Az idő leolvasása\" to read the device's clock (an hour ahead), then"
echo "\"A pontos idő beállítása\" to set it, and read it again. Close the window to end."
"$work/kalvoro"
