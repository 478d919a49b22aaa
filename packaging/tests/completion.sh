#!/usr/bin/env bash
# The bash completion of krt offers what krt's help names: commands, options, the values of
# --variant and --mode, the get|set words, serial ports for --serial, files for --log.
#   completion.sh KRT COMPLETION-FILE
set -uo pipefail
krt_dir=$(cd "$(dirname "$1")" && pwd)
PATH=$krt_dir:$PATH
# shellcheck source=/dev/null
source "$2"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/dev/serial/by-id" "$tmp/logs"
touch "$tmp/dev/ttyUSB0" "$tmp/dev/ttyS3" "$tmp/dev/serial/by-id/usb-FTDI-if00" "$tmp/dev/null" \
  "$tmp/logs/krt.log"
_krt_dev=$tmp/dev

failures=0
expect() {  # "words of the line, the last one being completed" "expected offers"
  local line=$1 want=$2 got
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _krt
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  want=$(printf '%s\n' $want | sort | xargs)
  if [[ $got != "$want" ]]; then
    echo "FAIL '$line': offered '$got', expected '$want'" >&2
    failures=$((failures + 1))
  fi
}

commands=$(krt --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' | xargs)
expect "krt " "$commands --help --version"
expect "krt de" "$(printf '%s\n' $commands | grep '^de' | xargs)"
expect "krt clock --var" "--variant"
expect "krt clock --variant " "krt krtw"
expect "krt encode --variant k" "krt krtw"
expect "krt decode --mode both" "both-krt both-krtw"
expect "krt clock -" "$(krt clock --help | sed -n '/^Options:$/,/^$/p' |
  grep -oE '^  (--?[a-zA-Z0-9][a-zA-Z0-9-]*, )*--?[a-zA-Z0-9][a-zA-Z0-9-]*' | tr ',' ' ' | xargs)"
expect "krt devsim --clock-off" "--clock-offset"
expect "krt clock g" "get"
expect "krt clock --serial " "$tmp/dev/ttyUSB0 $tmp/dev/ttyS3 $tmp/dev/serial/by-id/usb-FTDI-if00"
expect "krt clock --serial $tmp/dev/tty" "$tmp/dev/ttyUSB0 $tmp/dev/ttyS3"
expect "krt clock --log $tmp/logs/k" "$tmp/logs/krt.log"
expect "krt clock --address " ""

if ((failures)); then
  exit 1
fi
echo "completion: every case offered what the help names"
