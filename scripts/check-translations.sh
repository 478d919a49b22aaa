#!/usr/bin/env bash
# Checks that translations/kalvoro_en.ts is in step with the code: lupdate, run over src/ and
# tools/ into a copy, must change nothing and leave no entry unfinished (untranslated),
# vanished or obsolete (a text the code no longer has).
#   scripts/check-translations.sh [--lupdate PATH]           check (ctest runs this)
#   scripts/check-translations.sh [--lupdate PATH] --update  bring the file in step, then
#                                                             translate what it marks unfinished
set -euo pipefail
cd "$(dirname "$0")/.."

lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
update=0
while [ $# -gt 0 ]; do
  case "$1" in
    --lupdate) lupdate=$2; shift ;;
    --update) update=1 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "check-translations: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

ts=translations/kalvoro_en.ts
# The texts are marked with KALVORO_TR_NOOP (src/i18n/Translatable.h), written in Hungarian.
run_lupdate() {  # target .ts
  "$lupdate" -silent -locations none -no-ui-lines -source-language hu -target-language en \
    -tr-function-alias QT_TRANSLATE_NOOP+=KALVORO_TR_NOOP src tools -ts "$1"
}

if [ "$update" -eq 1 ]; then
  run_lupdate "$ts"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/kalvoro_en.ts"
run_lupdate "$work/kalvoro_en.ts"
status=0
if grep -n -E 'type="(unfinished|vanished|obsolete)"' "$work/kalvoro_en.ts"; then
  echo "check-translations: $ts has entries that are untranslated or no longer in the code;" \
    "run scripts/check-translations.sh --update and translate them" >&2
  status=1
fi
if ! diff -u "$ts" "$work/kalvoro_en.ts"; then
  echo "check-translations: lupdate changes $ts (above); run scripts/check-translations.sh" \
    "--update and commit the result" >&2
  status=1
fi
exit $status
