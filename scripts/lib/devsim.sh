# shellcheck shell=bash
# Sourced by run-demo.sh and bench.sh: a simulated device (krt devsim) on a free loopback TCP
# port, and a copy of kalvoro whose own Kalvoro.ini points at it, so no user's settings file is
# touched. The caller sets a trap that runs stop_devsim.

devsim_pid=
port=

# start_devsim KRT OUT [OPTIONS...]: starts KRT devsim --listen 127.0.0.1:0 OPTIONS in the
# background, its output in OUT; sets devsim_pid and port, or fails when it does not come up.
start_devsim() {
  local krt=$1 out=$2
  shift 2
  "$krt" devsim --listen 127.0.0.1:0 "$@" >"$out" &
  devsim_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
    [ -n "$port" ] && return 0
    kill -0 "$devsim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$(basename "$0"): the simulated device did not start" >&2
  return 1
}

stop_devsim() {
  if [ -n "$devsim_pid" ]; then
    kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
  fi
}

# kalvoro_copy BUILD DIR: copies BUILD/kalvoro into DIR with a Kalvoro.ini (found next to the
# executable) for the device at address 2 on $port.
kalvoro_copy() {
  cp "$1/kalvoro" "$2/kalvoro"
  cat >"$2/Kalvoro.ini" <<INI
[fMainForm]
KRTCommsCfgFrame_ConnType=ConnTypeTCPIP
KRTCommsCfgFrame_IP=127.0.0.1
KRTCommsCfgFrame_TCPPort=$port
KRTCommsCfgFrame_KRTAddress=2
INI
}
