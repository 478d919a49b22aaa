#!/usr/bin/env bash
# Prints the help of a program as help2man reads it for the manual page: `PROGRAM --help`, then,
# when its "Commands:" block lists commands, the indented `PROGRAM COMMAND --help` of each under
# the heading "PROGRAM COMMAND:" (so they land in OPTIONS, after the program's own options),
# and last the help's "Exit status:" or "Exit codes:" paragraph as a section of its own
# (help2man's *Exit status* marker). --version is passed through.
#   full-help.sh PROGRAM --help|--version
set -euo pipefail
program=$1
shift
if [ "${1:-}" != --help ]; then
  exec "$program" "$@"
fi
name=$(basename "$program")
help=$("$program" --help)
# The help without, and then only, its exit status paragraph.
exit_status() { printf '%s\n' "$help" | awk -v want="$1" '
  /^Exit (status|codes):$/ { in_exit = 1; next }
  in_exit && /^$/ { in_exit = 0 }
  (in_exit ? 1 : 0) == want'; }
exit_status 0
commands=$(printf '%s\n' "$help" | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
for command in $commands; do
  printf '\n%s %s:\n' "$name" "$command"
  # The usage line a paragraph of its own, the rest indented under the heading.
  "$program" "$command" --help | sed -e 's/^./  &/' -e '1G'
done
status=$(exit_status 1)
[ -n "$status" ] || { echo "full-help.sh: '$name --help' has no exit status paragraph" >&2; exit 1; }
printf '\n*Exit status*\n%s\n' "$status"
