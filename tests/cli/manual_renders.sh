#!/bin/bash
# quorvane-cli's manual page as made at build time, as man renders it: no warning of groff or
# man (read as lintian reads it), and each command's entry headed by the command's name alone,
# its synopsis on the next line (a heading that swallows the synopsis is the fault to catch).
set -euo pipefail
page=$1
[[ -s $page ]] || { echo "no manual page at $page"; exit 1; }
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || { printf 'man --warnings %s:\n%s\n' "$page" "$warnings"; exit 1; }
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
names=$(sed -n 's/^\.SS \(.*\)$/\1/p' "$page" | sed 's/\\-/-/g')
[[ -n $names ]] || { echo "$page has no command entries"; exit 1; }
status=0
for name in $names; do
  if ! awk -v name="$name" '
      found && $0 ~ ("^ +quorvane-cli " name "( |$)") { ok = 1; exit }
      { found = ($0 == "   " name) }
      END { exit !ok }' <<<"$text"; then
    echo "the entry of $name is not its name alone over its synopsis:"
    grep -n -A2 -- "^   $name" <<<"$text" || true
    status=1
  fi
done
exit $status
