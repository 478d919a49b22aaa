#!/usr/bin/env bash
# krt fleet's page in a real browser: a history made by krt clock runs against krt devsim
# devices (steady, fast, slow, one with a lost clock, one gone), its --html page opened in
# headless Chromium; the table's rows in the DOM must say what `krt fleet --json` says, and a
# screenshot of the page is taken. Skipped (exit 77) without chromium (Debian's chromium).
#   fleet-page.sh KRT [SCREENSHOT.png]
set -euo pipefail
krt=$1
shot=${2:-}
if ! command -v chromium >/dev/null; then
  echo "fleet-page: skipped: chromium is not installed (apt-get install chromium)"
  exit 77
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# One devsim per kind of clock; its first line tells its port, which goes into port.
devsim() {  # name, options...
  local name=$1
  shift
  "$krt" devsim --listen 127.0.0.1:0 "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    grep -q '^listening on' "$work/$name.out" && break
    sleep 0.1
  done
  port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/$name.out")
}
devsim steady --address 2,3 && steady=$port
devsim fast --address 4 --drift-ppm 40000 && fast=$port
devsim slow --address 5 --drift-ppm -4000 && slow=$port
devsim lost --address 6 --offset -900000000 && lost=$port
devsim gone --address 7 && gone=$port

history=$work/history.db
sync() {  # port, addresses
  "$krt" clock sync --host 127.0.0.1 --port "$1" --address "$2" --precise --max-offset 0.2 --align \
    --history "$history" >/dev/null 2>&1 || true
}
for round in $(seq 8); do
  runs=()
  sync "$steady" 2,3 & runs+=($!)
  sync "$fast" 4 & runs+=($!)
  sync "$slow" 5 & runs+=($!)
  sync "$lost" 6 & runs+=($!)
  sync "$gone" 7 & runs+=($!)
  wait "${runs[@]}"
  # Device 7 goes away after four rounds: its later checks fail.
  if ((round == 4)); then kill "${pids[4]}"; fi
done

# A few seconds of checks tell a steady clock's rate to a few hundred ppm on a busy machine: the
# bound stands well clear of that, and of the fast and the slow clock's rates.
set +e
"$krt" fleet --history "$history" --max-drift 1000 --json >"$work/fleet.json"
code=$?
"$krt" fleet --history "$history" --max-drift 1000 --html "$work/fleet.html" >/dev/null
set -e
[[ $code == 1 ]] || { echo "fleet-page: krt fleet exit code $code, expected 1 (flagged)" >&2; exit 1; }

browser() {
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "$@" 2>/dev/null
}
browser --dump-dom "file://$work/fleet.html" >"$work/dom.html"

# The rows of the table as the browser built them, against the JSON.
python3 - "$work/dom.html" "$work/fleet.json" <<'PY'
import html.parser, json, sys

class Rows(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None
    def handle_starttag(self, tag, attrs):
        if tag == "tr" and dict(attrs).get("data-address"):
            self.rows.append({"flags": dict(attrs).get("data-flags", ""), "cells": []})
        elif tag == "td" and self.rows:
            self.cell = ""
    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.rows[-1]["cells"].append(self.cell)
            self.cell = None

parser = Rows()
parser.feed(open(sys.argv[1], encoding="utf-8").read())
devices = [json.loads(line) for line in open(sys.argv[2])]
problems = []
if len(parser.rows) != len(devices):
    problems.append(f"{len(parser.rows)} rows, {len(devices)} devices")
for row, device in zip(parser.rows, devices):
    cells = row["cells"]
    rate = device["drift_ppm"]
    page_rate = cells[4]
    if rate is not None and page_rate != "\u2014" and abs(float(page_rate) - rate) <= 0.051:
        page_rate = f"{rate:+.1f}"  # the JSON's three decimals, rounded once more
    want = {
        "address": str(device["address"]), "link": device["link"],
        "drift": "\u2014" if rate is None else f"{rate:+.1f}",
        "sets": str(device["sets"]), "failures": str(device["failures"]),
        "flags": " ".join(device["flags"]),
    }
    got = {"address": cells[0], "link": cells[1], "drift": page_rate, "sets": cells[7],
           "failures": cells[8], "flags": cells[9]}
    if row["flags"] != want["flags"]:
        got["flags"] += f" (data-flags {row['flags']})"
    for key in want:
        if got[key] != want[key]:
            problems.append(f"address {device['address']} {key}: page {got[key]!r}, json {want[key]!r}")
flags = {d["address"]: d["flags"] for d in devices}
expected = {2: [], 3: [], 4: ["drift"], 5: ["drift"], 6: ["reset"], 7: ["failing"]}
if flags != expected:
    problems.append(f"flags {flags}, expected {expected}")
for p in problems:
    print("fleet-page:", p, file=sys.stderr)
if problems:
    print("".join(open(sys.argv[2])), file=sys.stderr)
    sys.exit(1)
print(f"fleet-page: {len(devices)} rows agree with krt fleet --json")
PY

shot=${shot:-$work/fleet.png}
browser --screenshot="$shot" --window-size=1300,470 "file://$work/fleet.html"
[[ -s $shot ]] || { echo "fleet-page: no screenshot" >&2; exit 1; }
echo "fleet-page: screenshot $shot"
