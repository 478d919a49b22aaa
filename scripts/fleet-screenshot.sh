#!/usr/bin/env bash
# docs/fleet.png: the page of krt fleet --html as headless Chromium shows it, taken by the test
# that checks the page (tests/fleet/fleet-page.sh) from a history it makes with krt devsim.
# Needs chromium.
#   scripts/fleet-screenshot.sh [BUILD_DIR]   default build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v chromium >/dev/null || { echo "fleet-screenshot: needs chromium (apt-get install chromium)" >&2; exit 2; }
bash tests/fleet/fleet-page.sh "$build/krt" "$PWD/docs/fleet.png"
