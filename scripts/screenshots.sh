#!/usr/bin/env bash
# The window in each of its languages on a 1024x768 Xvfb screen: first the window test that
# walks every text (nothing cut, nothing grown, the designed size) runs on that screen, then
# docs/window.png (Hungarian) and docs/window-en.png (English) are taken of the running program.
# The pictures show the TCP/IP page, whose wrapped label is the longest caption. Needs xvfb and
# imagemagick (import).
#   scripts/screenshots.sh [BUILD_DIR]   default build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v import >/dev/null || { echo "screenshots: needs import (apt-get install imagemagick)" >&2; exit 2; }
screen="-screen 0 1024x768x24"

QT_QPA_PLATFORM=xcb xvfb-run -a -s "$screen" \
  "$build/tests/app_widgets_tests" --gtest_filter='WindowIn.*:Window.HasItsDesignedFrame'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy, so that it reads and writes a Kalvoro.ini of its own.
cp "$build/kalvoro" "$work/kalvoro"
printf '[fMainForm]\nKRTCommsCfgFrame_ConnType=ConnTypeTCPIP\nKRTCommsCfgFrame_IP=127.0.0.1\nKRTCommsCfgFrame_TCPPort=1001\n' \
  >"$work/Kalvoro.ini"
shoot() {  # LANG, picture
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="$1" xvfb-run -a -s "$screen" bash -c '
    "$1" & program=$!
    # import waits for nothing: the window must be on the screen and painted first.
    sleep 3
    import -window Kalvoro "$2"
    kill $program' shoot "$work/kalvoro" "$2"
  echo "screenshots: $2 ($(identify -format '%wx%h' "$2"))"
}
shoot C.UTF-8 docs/window.png
shoot en_US.UTF-8 docs/window-en.png
