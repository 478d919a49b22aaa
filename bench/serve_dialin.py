#!/usr/bin/env python3
"""Devices dialling at once into `krt serve --log --log-db --json`, over real loopback sockets,
with or without a garbage flood on other connections to the same port.

  bench/serve_dialin.py [BUILD_DIR] [--devices N] [--sims K] [--flood] [--flood-mb MB]
                        [--repeat N] [--wait S] [--no-logs] [--history]
                        [--latency MS[:JITTER] --align]

Each round starts a fresh `krt serve --variant krtw` on a free loopback port and K `krt devsim
--dial ... --count --first-address 256 --variant krtw --offset 5 --json` processes (default one,
as an operator would run it), all with KALVORO_LOOP_STALLS=1. With --flood, four more
connections, opened as the simulators start, write bytes without frame markers until every
device is done, and at least 100 MB (--flood-mb). A round passes
when every device took exactly one set (as devsim reports each set it acted on), serve printed
exactly one line per device, each saying "set" with error 0, its measured offset agrees with the
device's offset before the set, the device's clock after the set is within the second that a
plain set truncates, and serve's event loop never went 20 ms without a pass. With --latency the
devices sit behind a slow link (devsim --latency) and with --align serve sends aligned sets:
then a device's clock after the set must be within a second of the computer's, the stall limit
is not checked (the round is about the link), and each round lists the devices' errors at
arrival. Prints one JSON object per round and serve's and the simulators' own stall lines; exit
code 0 when every round passed. Not run in CI: it needs two free cores to say anything.
"""
import argparse
import json
import os
import re
import shutil
import signal
import sqlite3
import socket
import subprocess
import sys
import tempfile
import threading
import time

FIRST_ADDRESS = 256
OFFSET_S = 5
STALL_LIMIT_MS = 20.0
STALL_LINE = re.compile(r"loop stalls: longest gap ([0-9.]+) ms \(CPU ([0-9.]+) ms\), (\d+) gaps")
ENV = dict(os.environ, KALVORO_LOOP_STALLS="1")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def flood(port, megabytes, devices_done, sent):
    """Bytes with no frame marker, in 64 KB writes, over four connections in turn: at least
    megabytes, and on until the devices are done."""
    chunk = b"x" * 65536
    conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(4)]
    sent.append(0)
    while sent[0] < megabytes << 20 or not devices_done.is_set():
        conns[(sent[0] >> 16) % 4].sendall(chunk)
        sent[0] += len(chunk)
    for c in conns:
        c.close()


def read(work, name):
    with open(os.path.join(work, name)) as f:
        return f.read()


def stall_of(stderr):
    m = STALL_LINE.search(stderr)
    return {"gap_ms": float(m[1]), "cpu_ms": float(m[2]), "over_20": int(m[3])} if m else None


def check(args, lines, sets):
    """Counts and examples of what the devices and serve's lines disagree on."""
    last = FIRST_ADDRESS + args.devices - 1
    said = {}
    for o in lines:
        said.setdefault(o["address"], []).append(o)
    counts = [len(sets.get(a, [])) for a in range(FIRST_ADDRESS, last + 1)]
    untrue, examples = 0, []
    for address in range(FIRST_ADDRESS, last + 1):
        o, got = said.get(address, []), sets.get(address, [])
        fine = (len(o) == 1 and len(got) == 1 and o[0]["action"] == "set" and o[0]["error"] == 0
                and abs(o[0]["offset"] - got[0]["before"]) <= o[0]["uncertainty"] + 0.05
                and (abs(got[0]["arrival_error"]) < 1 if args.align
                     else -1.05 < got[0]["arrival_error"] < 0.05))
        if not fine:
            untrue += 1
            if len(examples) < 2:
                examples.append({"said": o, "device": got})
    return {
        "set_once": counts.count(1), "set_more": sum(c > 1 for c in counts),
        "never_set": counts.count(0), "json_lines": len(lines), "untrue_lines": untrue,
        "failed_lines": sum(o["error"] != 0 for o in lines), "examples": examples,
        "arrival_errors": [g["arrival_error"] for a in sorted(sets) for g in sets[a]]
        if args.align else None,
    }


def one_round(args):
    work = tempfile.mkdtemp(prefix="serve_dialin_")
    port = free_port()
    logs = [] if args.no_logs else ["--log", os.path.join(work, "serve.log"), "--log-db",
                                    os.path.join(work, "serve.db")]
    history = os.path.join(work, "history.db")
    if args.history:
        logs += ["--history", history]
    serve = subprocess.Popen(
        [args.krt, "serve", "--listen", f"127.0.0.1:{port}", "--addresses",
         f"{FIRST_ADDRESS}-{FIRST_ADDRESS + args.devices - 1}", "--variant", "krtw", "--json"]
        + logs + (["--align"] if args.align else []), stdout=subprocess.PIPE, stderr=open(os.path.join(work, "serve.err"), "w"),
        text=True, env=ENV)
    deadline = time.monotonic() + 10
    while "listening on" not in read(work, "serve.err"):
        if time.monotonic() > deadline or serve.poll() is not None:
            sys.exit("krt serve did not listen: " + read(work, "serve.err"))
        time.sleep(0.02)

    flooded, devices_done = [], threading.Event()
    flooder = None
    started = time.monotonic()
    if args.flood:
        flooder = threading.Thread(target=flood, args=(port, args.flood_mb, devices_done, flooded))
        flooder.start()
    per_sim = -(-args.devices // args.sims)
    devsims = [
        subprocess.Popen(
            [args.krt, "devsim", "--dial", f"127.0.0.1:{port}", "--count",
             str(min(per_sim, args.devices - first)), "--first-address",
             str(FIRST_ADDRESS + first), "--variant", "krtw", "--offset", str(OFFSET_S), "--json"]
            + (["--latency", args.latency] if args.latency else []),
            # Files, not pipes: a simulator must never wait for us to read what it says.
            stdout=open(os.path.join(work, f"devsim{first}.out"), "w"),
            stderr=open(os.path.join(work, f"devsim{first}.err"), "w"), env=ENV)
        for first in range(0, args.devices, per_sim)]
    lines = []
    deadline = time.monotonic() + args.wait
    while len(lines) < args.devices and time.monotonic() < deadline:
        line = serve.stdout.readline()
        if not line:
            break
        lines.append(json.loads(line))
    all_reported = time.monotonic() - started
    time.sleep(2)  # repeats that should not have been sent reach the devices meanwhile
    devices_done.set()
    if flooder:
        flooder.join()
    flood_seconds = time.monotonic() - started
    sets, sim_stalls = {}, []
    for devsim in devsims:
        devsim.send_signal(signal.SIGTERM)
        devsim.wait(timeout=60)
    for first in range(0, args.devices, per_sim):
        sim_stalls.append(stall_of(read(work, f"devsim{first}.err")))
        for line in read(work, f"devsim{first}.out").splitlines():
            s = json.loads(line)
            sets.setdefault(s["address"], []).append(s)
    serve.send_signal(signal.SIGTERM)
    out, _ = serve.communicate(timeout=60)
    lines += [json.loads(l) for l in out.splitlines()]
    stall = stall_of(read(work, "serve.err"))
    records = None
    if args.history:
        with sqlite3.connect(history) as db:
            records = db.execute("SELECT count(*) FROM history").fetchone()[0]
    shutil.rmtree(work)
    result = {"devices": args.devices, "flood_mb": args.flood_mb if args.flood else 0,
              "logs": not args.no_logs, "seconds_to_all_lines": round(all_reported, 2),
              "flood_mb_sent": flooded[0] >> 20 if flooded else 0,
              "flood_seconds": round(flood_seconds, 2) if flooded else None}
    result.update(check(args, lines, sets))
    result["serve_stall"] = stall
    result["devsim_stalls"] = sim_stalls
    result["history_records"] = records
    result["devices_per_s"] = round(len(lines) / all_reported, 1)
    ok = (result["set_once"] == args.devices and result["untrue_lines"] == 0
          and (args.latency or (stall is not None and stall["gap_ms"] < STALL_LIMIT_MS))
          and records in (None, len(lines)))
    result["passed"] = ok
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--devices", type=int, default=1000)
    parser.add_argument("--sims", type=int, default=1, help="devsim processes sharing the devices")
    parser.add_argument("--flood", action="store_true", help="garbage on four other connections")
    parser.add_argument("--flood-mb", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--wait", type=float, default=60, help="seconds for serve's lines")
    parser.add_argument("--no-logs", action="store_true", help="without --log and --log-db")
    parser.add_argument("--latency", help="devsim --latency MS[:JITTER]: devices behind a slow link")
    parser.add_argument("--align", action="store_true", help="serve --align")
    parser.add_argument("--history", action="store_true",
                        help="with --history: every line must be a record in it too")
    args = parser.parse_args()
    args.krt = os.path.join(args.build, "krt")
    if not os.access(args.krt, os.X_OK):
        sys.exit(f"serve_dialin.py: no {args.krt}; build the krt target first")
    passed = 0
    for _ in range(args.repeat):
        result = one_round(args)
        passed += result["passed"]
        print(json.dumps(result), flush=True)
    print(f"{passed} of {args.repeat} rounds passed", file=sys.stderr)
    sys.exit(0 if passed == args.repeat else 1)


if __name__ == "__main__":
    main()
