#!/usr/bin/env bash
# The project's LICENSE says what the Debian package's copyright file says: the
# same holder and year, and the same licence text.
#   licence-test.sh LICENSE packaging/debian/copyright
set -uo pipefail
licence=$1
copyright=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The words of a text, one a line, so that line breaks do not count.
words() { tr -s '[:space:]' '\n' | sed '/^$/d'; }
holder=$(sed -n 's/^Copyright: *//p' "$copyright" | head -n1)
[[ -n $holder ]] || { echo "FAIL: $copyright names no copyright holder"; exit 1; }
grep -qxF "Copyright $holder" "$licence" || { echo "FAIL: $licence lacks 'Copyright $holder'"; exit 1; }
# The licence paragraph: the lines after "License:", each indented by one space.
sed -n '/^License:/,/^[^ ]/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//' | words >"$work/copyright"
words <"$licence" >"$work/licence"
[[ -s $work/copyright ]] || { echo "FAIL: $copyright has no licence text"; exit 1; }
# The licence text is the end of LICENSE, word for word.
n=$(wc -l <"$work/copyright")
if ! tail -n "$n" "$work/licence" | cmp -s - "$work/copyright"; then
  echo "FAIL: the licence text of $licence differs from that of $copyright"
  diff <(tail -n "$n" "$work/licence") "$work/copyright"
  exit 1
fi
echo "ok: $licence agrees with $copyright ($holder)"
