#!/usr/bin/env python3
"""1,000 devices dial at once into `krt serve --log --log-db --json`, with or without a garbage
flood on other connections, with or without the clock history, over real loopback sockets.

  serve_dialin.py KRT [--devices N] [--sims K] [--flood-mb MB] [--wait S] [--no-logs] [--history]

The devices are simulated by K krt devsim processes (default 4), so that the simulator keeps up.

Prints, as one JSON object: how many devices were set once, more than once or never (as the
devices saw it), how many JSON lines disagree with what their device received, and the longest
wait of krt serve's event loop. That wait is measured from outside: a probe connects every 10 ms
and times how long the identification request the server sends on every accepted connection
takes to come; the longest of these, less the quietest, is the longest stall of the loop to within
the probe's period. And the rate at which devices were handled: lines per second from the first
devsim's start to the last line (with --history, the records in the file are counted too). Exit code 0 when every device was set exactly once, every line is true and
the longest stall is under 20 ms.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

FIRST_ADDRESS = 256
PROBE_PERIOD_S = 0.010
STALL_LIMIT_MS = 20.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, deadline):
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def flood(port, megabytes, stop):
    """Garbage without frame markers, in 64 KB writes, over four connections in turn."""
    chunk = b"x" * 65536
    conns = [socket.create_connection(("127.0.0.1", port)) for _ in range(4)]
    sent = 0
    while sent < megabytes << 20 and not stop.is_set():
        conns[(sent >> 16) % 4].sendall(chunk)
        sent += len(chunk)
    for c in conns:
        c.close()


def probe(port, stop, delays):
    while not stop.is_set():
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.recv(64)  # the identification request
                delays.append((time.monotonic() - start) * 1000)
        except OSError:
            pass
        time.sleep(PROBE_PERIOD_S)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("krt")
    parser.add_argument("--devices", type=int, default=1000)
    parser.add_argument("--sims", type=int, default=4)
    parser.add_argument("--flood-mb", type=int, default=0)
    parser.add_argument("--wait", type=float, default=60)
    parser.add_argument("--no-logs", action="store_true", help="without --log and --log-db")
    parser.add_argument("--history", action="store_true", help="with --history")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="serve_dialin_")
    port = free_port()
    last = FIRST_ADDRESS + args.devices - 1
    logs = [] if args.no_logs else ["--log", os.path.join(work, "serve.log"), "--log-db",
                                    os.path.join(work, "serve.db")]
    history = os.path.join(work, "history.db")
    if args.history:
        logs += ["--history", history]
    serve = subprocess.Popen(
        [args.krt, "serve", "--listen", f"127.0.0.1:{port}", "--addresses",
         f"{FIRST_ADDRESS}-{last}", "--variant", "krtw", "--json"] + logs,
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if not wait_listening(port, time.monotonic() + 10):
        sys.exit("krt serve did not listen")

    stop = threading.Event()
    delays = []
    threads = [threading.Thread(target=probe, args=(port, stop, delays))]
    if args.flood_mb:
        threads.append(threading.Thread(target=flood, args=(port, args.flood_mb, stop)))
    for t in threads:
        t.start()
    time.sleep(0.3)  # the probe's quiet delays, and the flood under way
    quiet = sorted(delays)[len(delays) // 2] if delays else 0.0

    per_sim = -(-args.devices // args.sims)
    started = time.monotonic()
    devsims = [
        subprocess.Popen(
            [args.krt, "devsim", "--dial", f"127.0.0.1:{port}", "--count",
             str(min(per_sim, args.devices - first)), "--first-address",
             str(FIRST_ADDRESS + first), "--variant", "krtw", "--offset", "5", "--json"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for first in range(0, args.devices, per_sim)]
    lines = []
    deadline = time.monotonic() + args.wait
    while len(lines) < args.devices and time.monotonic() < deadline:
        line = serve.stdout.readline()
        if not line:
            break
        lines.append(json.loads(line))
    handled_s = time.monotonic() - started
    time.sleep(2)  # late repeats would show at the devices now
    stop.set()
    for t in threads:
        t.join()
    sets = {}
    for devsim in devsims:
        devsim.send_signal(signal.SIGTERM)
        for line in devsim.communicate(timeout=30)[0].splitlines():
            if not line.startswith("{"):
                continue  # its first line says where it dials
            s = json.loads(line)
            sets.setdefault(s["address"], []).append(s)
    serve.send_signal(signal.SIGTERM)
    serve.communicate(timeout=30)

    reported = {o["address"]: o for o in lines}
    untrue = 0
    examples = []
    for address in range(FIRST_ADDRESS, last + 1):
        o, got = reported.get(address), sets.get(address, [])
        said_set = o is not None and o.get("action") == "set" and o.get("error") == 0
        if said_set != (len(got) == 1) or (got and abs(got[0]["error"]) >= 1.0):
            untrue += 1
            if len(examples) < 3:
                examples.append({"said": o, "device": got})
    counts = [len(sets.get(a, [])) for a in range(FIRST_ADDRESS, last + 1)]
    stall = max(delays) - quiet if delays else float("nan")
    records = None
    if args.history:
        import sqlite3
        with sqlite3.connect(history) as db:
            records = db.execute("SELECT count(*) FROM history").fetchone()[0]
    result = {
        "devices": args.devices, "flood_mb": args.flood_mb, "logs": not args.no_logs,
        "history_records": records, "json_lines": len(lines),
        "handled_s": round(handled_s, 3), "devices_per_s": round(len(lines) / handled_s, 1),
        "set_once": counts.count(1), "set_more": sum(c > 1 for c in counts),
        "never_set": counts.count(0), "untrue_lines": untrue, "probes": len(delays),
        "quiet_ms": round(quiet, 2), "longest_stall_ms": round(stall, 2),
        "untrue_examples": examples,
    }
    print(json.dumps(result))
    ok = (result["set_once"] == args.devices and untrue == 0 and stall < STALL_LIMIT_MS and
          records in (None, len(lines)))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
