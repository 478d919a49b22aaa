#!/usr/bin/env bash
# The manual page krt.1 lists the same commands, and for every command the same options, as
# `krt --help` and `krt COMMAND --help`, and every option's description stands apart from its
# name (help2man takes a description that starts with "-" for more of the name).
#   manpage-matches-help.sh KRT KRT.1
set -euo pipefail
krt=$1
page=$2

# "COMMAND OPTION" lines from the help: every option of every command `krt --help` lists.
from_help() {
  local command
  for command in $("$krt" --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p'); do
    echo "$command"
    "$krt" "$command" --help | sed -n '/^Options:$/,/^$/p' |
      grep -oE '^  (--?[a-zA-Z0-9][a-zA-Z0-9-]*, )*--?[a-zA-Z0-9][a-zA-Z0-9-]*' |
      tr -d ' ' | tr ',' '\n' | sed "s/^/$command /"
  done
}

# The same from the page: the tags of the "Commands:" list, and the option tags under each
# "krt COMMAND:" heading.
from_page() {
  sed -e 's/\\f[BIRP]//g' -e 's/\\\///g' -e 's/\\,//g' -e 's/\\-/-/g' "$page" | awk '
    /^\.SS "Commands:"/ { in_commands = 1; command = ""; next }
    /^\.SS "krt [a-z0-9-]+:"/ { in_commands = 0; command = $3; sub(/:"$/, "", command); next }
    /^\.S[SH]/ { in_commands = 0; command = "" }
    /^\.TP/ { tag = 1; next }
    tag && in_commands { print $1 }
    tag && command != "" && /^-/ {
      for (i = 1; i <= NF && $i ~ /^--?[a-zA-Z0-9]/; i++) { o = $i; sub(/,$/, "", o); print command, o }
    }
    { tag = 0 }'
}

# A tag line with a run of spaces in it holds the description too.
run_on=$(awk '/^\.TP/ { getline; if (/  +[^ ]/) print }' "$page")
[ -z "$run_on" ] || {
  echo "manpage-matches-help: options run into their descriptions in $page:" >&2
  echo "$run_on" >&2
  exit 1
}

diff <(from_help | sort) <(from_page | sort) || {
  echo "manpage-matches-help: $page and the help of $krt list different commands or options" >&2
  exit 1
}
echo "manpage-matches-help: $(from_help | wc -l) commands and options agree"
