#!/usr/bin/env bash
# The options the packaged /etc/default/krt-serve gives krt serve are options it takes: it starts
# with them (on a free loopback port, logging into a temporary folder), logs a peer that connects,
# and ends with 0 on SIGTERM.
#   serve-default.sh KRT DEFAULT-FILE
set -euo pipefail
krt=$1
# shellcheck source=/dev/null
source "$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
read -ra args <<<"$KRT_SERVE_ARGS"
for i in "${!args[@]}"; do
  case ${args[$i]} in
    --listen) args[i + 1]=127.0.0.1:$port ;;
    --log) args[i + 1]=$tmp/krt-serve.log ;;
  esac
done
"$krt" serve "${args[@]}" 2>"$tmp/err" &
pid=$!
for _ in $(seq 50); do
  grep -q "listening on port $port" "$tmp/err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "listening on port $port" "$tmp/err" || {
  echo "serve-default: krt serve ${args[*]} did not start:" >&2
  cat "$tmp/err" >&2
  exit 1
}
# Engines are made only for devices that dial in: a peer that connects gets the server's lines.
python3 -c 'import socket, sys; s=socket.create_connection(("127.0.0.1", int(sys.argv[1]))); s.recv(64)' "$port"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || {
  echo "serve-default: krt serve ended with $status on SIGTERM" >&2
  exit 1
}
grep -q "New client from 127.0.0.1:" "$tmp/krt-serve.log" || {
  echo "serve-default: nothing was logged to --log" >&2
  exit 1
}
echo "serve-default: krt serve ${args[*]}: started and ended with 0"
