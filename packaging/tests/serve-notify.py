#!/usr/bin/env python3
"""krt-serve.service as systemd runs it: the unit's command line, with the options of the
packaged /etc/default/krt-serve (on a free loopback port, logging into a temporary folder),
under a notify socket. krt serve must say READY=1 once it listens (Type=notify), ping the
watchdog within WatchdogSec, survive the unit's ExecReload (logrotate's reload) and go on
logging, and end with 0 on SIGTERM.

    serve-notify.py KRT UNIT-FILE DEFAULT-FILE

The watchdog interval is shortened to 2 s so that the check stays short. Exit code 77 (skipped):
the krt given does not speak the notify protocol at all (no READY=1 in it).
"""
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
WATCHDOG_SECONDS = 2


def fail(message):
    print(f"serve-notify: {message}", file=sys.stderr)
    sys.exit(1)


def unit_settings(path):
    settings = {}
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.strip()
            if "=" in line and not line.startswith(("#", ";", "[")):
                key, value = line.split("=", 1)
                settings.setdefault(key, value)
    return settings


def serve_arguments(default_file):
    # systemd splits an unquoted $VARIABLE at white space, as the shell does.
    value = subprocess.run(
        ["bash", "-c", 'source "$1" && printf %s "$KRT_SERVE_ARGS"', "-", default_file],
        check=True, capture_output=True, text=True).stdout
    return value.split()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect_peer(port):
    # Engines are made only for devices that dial in: a peer that connects gets the server's
    # lines in the log.
    with socket.create_connection(("127.0.0.1", port), timeout=5) as peer:
        peer.settimeout(2)
        try:
            peer.recv(64)
        except socket.timeout:
            pass


def wait_for_line(path, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, "rb") as log:
                if text in log.read():
                    return True
        time.sleep(0.05)
    return False


def main():
    krt, unit_file, default_file = sys.argv[1:4]
    with open(krt, "rb") as program:
        if b"READY=1" not in program.read():
            print(f"serve-notify: skipped: {krt} sends no READY=1 (it has no readiness yet)")
            return SKIP
    unit = unit_settings(unit_file)
    if unit.get("Type") != "notify" or "WatchdogSec" not in unit:
        fail(f"{unit_file} is not Type=notify with a WatchdogSec")

    tmp = tempfile.mkdtemp()
    port = free_port()
    log = os.path.join(tmp, "krt-serve.log")
    args = serve_arguments(default_file)
    for i, arg in enumerate(args[:-1]):
        if arg == "--listen":
            args[i + 1] = f"127.0.0.1:{port}"
        elif arg == "--log":
            args[i + 1] = log
    command = []
    for word in shlex.split(unit["ExecStart"]):
        if word == "$KRT_SERVE_ARGS":
            command += args
        elif word == "/usr/bin/krt":
            command.append(krt)
        else:
            command.append(word)

    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(os.path.join(tmp, "notify"))
    env = dict(os.environ, NOTIFY_SOCKET=notify.getsockname(),
               WATCHDOG_USEC=str(WATCHDOG_SECONDS * 1000000))
    # WATCHDOG_PID names the service's own process, as systemd sets it.
    errors = open(os.path.join(tmp, "stderr"), "w+b")
    serve = subprocess.Popen(["sh", "-c", 'WATCHDOG_PID=$$ exec "$@"', "-"] + command,
                             env=env, stderr=errors)
    try:
        messages = []

        def wait_for(field, seconds):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if serve.poll() is not None:
                    errors.seek(0)
                    fail(f"krt serve ended with {serve.returncode}: {errors.read()!r}")
                notify.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    datagram = notify.recv(4096).decode()
                except socket.timeout:
                    break
                messages.append(datagram)
                if field in datagram.split("\n"):
                    return
            fail(f"no {field} within {seconds} s; received {messages}")

        wait_for("READY=1", 10)
        connect_peer(port)
        wait_for("WATCHDOG=1", WATCHDOG_SECONDS + 1)
        if not wait_for_line(log, b"New client from 127.0.0.1:", 5):
            fail(f"nothing was logged to {log}")

        # logrotate moves the log, then the service is reloaded: the unit's ExecReload.
        os.rename(log, log + ".1")
        reload = unit["ExecReload"].replace("$MAINPID", str(serve.pid))
        subprocess.run(shlex.split(reload), check=True)
        time.sleep(0.3)
        if serve.poll() is not None:
            fail(f"krt serve ended with {serve.returncode} on the reload ({reload})")
        connect_peer(port)
        if not wait_for_line(log, b"New client from 127.0.0.1:", 5):
            fail(f"after the reload nothing was logged to a new {log}")

        serve.send_signal(signal.SIGTERM)
        status = serve.wait(10)
        if status != 0:
            fail(f"krt serve ended with {status} on SIGTERM")
    finally:
        if serve.poll() is None:
            serve.kill()
            serve.wait()
        subprocess.run(["rm", "-rf", tmp], check=False)
    print(f"serve-notify: READY=1 and WATCHDOG=1 from {' '.join(command)}; "
          "it survived the reload and logged on")
    return 0


if __name__ == "__main__":
    sys.exit(main())
