#!/usr/bin/env bash
# Prints the whole help of a program with commands, for help2man: `PROGRAM --help`, then under
# the heading "PROGRAM COMMAND:" the indented `PROGRAM COMMAND --help` of every command that the
# "Commands:" block of `PROGRAM --help` lists. --version is passed through.
#   full-help.sh PROGRAM --help|--version
set -euo pipefail
program=$1
shift
if [ "${1:-}" != --help ]; then
  exec "$program" "$@"
fi
name=$(basename "$program")
help=$("$program" --help)
printf '%s\n' "$help"
commands=$(printf '%s\n' "$help" | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
[ -n "$commands" ] || { echo "full-help.sh: '$name --help' lists no commands" >&2; exit 1; }
for command in $commands; do
  printf '\n%s %s:\n' "$name" "$command"
  # The usage line a paragraph of its own, the rest indented under the heading.
  "$program" "$command" --help | sed -e 's/^./  &/' -e '1G'
done
