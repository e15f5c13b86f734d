#!/usr/bin/env bash
# A manual page written by help2man against the program it describes: the NAME
# names the program, every usage line of its --help stands in the SYNOPSIS (and
# not spilled into the DESCRIPTION), there are a DESCRIPTION, OPTIONS (with the
# options of every subcommand, none in the option parser's own notation) and
# EXAMPLES, FILES names the keys folder, man --warnings says nothing and
# lexgrog reads the NAME, the version is the program's own.
#   man-page-test.sh PAGE.1.gz PROGRAM
set -uo pipefail

page=$1
program=$2
name=$(basename "$program")
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/^ *//')
section() { awk -v want="$1" '/^[A-Z][A-Z ]+$/ { inside = ($0 == want); next } inside' <<<"$text"; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

grep -q "^$name - " <<<"$(section NAME)" || fail "NAME does not name $name: $(section NAME)"
usage=$("$program" --help | awk 'NR == 1 { sub(/^Usage: */, "") } /^$/ { exit } { sub(/^ */, ""); print }')
[[ -n $usage ]] || fail "$name --help shows no usage"
while read -r line; do
  grep -qxF "$line" <<<"$(section SYNOPSIS)" || fail "SYNOPSIS lacks '$line'"
  if grep -qF "$line" <<<"$(section DESCRIPTION)"; then fail "DESCRIPTION repeats '$line'"; fi
done <<<"$usage"
[[ -n $(section DESCRIPTION) ]] || fail "no DESCRIPTION"
[[ -n $(section OPTIONS) ]] || fail "no OPTIONS"
[[ -n $(section EXAMPLES) ]] || fail "no EXAMPLES"
grep -qF /usr/share/vela-manager/keys <<<"$(section FILES)" || fail "FILES does not name the keys folder"
# The option parser's own notation has no place in the page.
for artefact in '-h,--help' 'Excludes:' 'Needs:' 'REQUIRED' ':UINT' ':INT'; do
  if grep -qF -- "$artefact" <<<"$text"; then fail "the page shows the parser's '$artefact'"; fi
done
# Every option of every subcommand its --help lists is in OPTIONS.
subcommands=$("$program" --help | awk '/^Subcommands:$/ { inside = 1; next } /^$/ { inside = 0 }
  inside && /^  [a-z]/ { print $1 }')
for sub in $subcommands; do
  for option in $("$program" "$sub" --help | grep -oE '^  --[a-z][a-z-]*' | sed 's/^ *//'); do
    grep -qE -- "^$option( |$)" <<<"$(section OPTIONS)" || fail "OPTIONS lacks $sub's $option"
  done
done
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man --warnings: $warnings"
lexgrog "$page" >/dev/null || fail "lexgrog cannot read the page's NAME"
version=$("$program" --version)
grep -qF "${version#"$name "}" <<<"$(tail -n 1 <<<"$text")" || fail "the page's footer does not show '$version'"

((failures == 0)) && echo "ok: $page describes $name"
((failures == 0))
