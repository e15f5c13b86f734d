#!/usr/bin/env bash
# options-check.sh APP VERSION: the window program's options, with no display at
# all: --help and --version print and end with 0, anything else is refused with
# one line on standard error and status 2.
set -uo pipefail
app=$1
version=$2
failed=0
recording=$(dirname "$0")/../recordings/detect.jsonl
# The display the program is started with: none, or (with_display) one that
# cannot be reached.
display=()
# check STATUS STDOUT_PATTERN STDERR_PATTERN ARGS...; a pattern of - wants nothing.
check() {
  local want=$1 out_pattern=$2 err_pattern=$3
  shift 3
  local out err status ok=1
  out=$(mktemp)
  err=$(mktemp)
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${display[@]}" "$app" "$@" >"$out" 2>"$err"
  status=$?
  [[ $status == "$want" ]] || ok=0
  for pair in "$out:$out_pattern" "$err:$err_pattern"; do
    local file=${pair%%:*} pattern=${pair#*:}
    if [[ "$pattern" == - ]]; then
      [[ ! -s "$file" ]] || ok=0
    else
      grep -qE -- "$pattern" "$file" || ok=0
    fi
  done
  [[ $(wc -l <"$err") -le 1 ]] || ok=0
  if [[ $ok == 0 ]]; then
    echo "FAILED: $* -> status $status (want $want)"
    echo "--- stdout"; cat "$out"
    echo "--- stderr"; cat "$err"
    failed=1
  fi
  rm -f "$out" "$err"
}
check 0 '^Usage: vela-manager \[--simulate\] \[--log FILE\] \[--record REC\] \[--require-signed\]$' - --help
check 0 '^Usage: vela-manager \[--simulate\] \[--log FILE\] \[--record REC\] \[--require-signed\]$' - -h
check 0 '^Usage: vela-manager \[--simulate\] \[--log FILE\] \[--record REC\] \[--require-signed\]$' - --simulate --help
check 0 "^vela-manager ${version//./\\.}\$" - --version
check 2 - "^vela-manager: unknown option '--bogus' \(see --help\)$" --bogus
check 2 - "^vela-manager: unknown option '--simulate=1' \(see --help\)$" --simulate=1
check 2 - "^vela-manager: unexpected argument 'image.bin' \(see --help\)$" image.bin
check 2 - "^vela-manager: unknown option '-platform' \(see --help\)$" -platform offscreen
check 2 - "^vela-manager: unknown option '--bogus' \(see --help\)$" --help --bogus
check 2 - "^vela-manager: --record needs a FILE \(see --help\)$" --record
check 2 - "^vela-manager: --log needs a FILE \(see --help\)$" --simulate --log
check 2 - "^vela-manager: --record and --replay cannot be used together \(see --help\)$" \
  --record a.jsonl --replay b.jsonl
# An option's empty or blank value is refused as a missing one is.
for option in --log --record --replay; do
  for value in "" " " $'\t'; do
    check 2 - "^vela-manager: $option: the value is empty or blank \(see --help\)$" \
      --simulate "$option" "$value"
  done
done
# With no display to open the window on: one line that says how to choose one,
# status 2, and no abort (134) from the toolkit.
no_display='^vela-manager: no display could be opened \(DISPLAY is not set\): choose one with DISPLAY'
check 2 - "$no_display" --simulate
check 2 - "$no_display" --replay "$recording"
check 2 - "$no_display"
display=(DISPLAY=:97531)
check 2 - '^vela-manager: no display could be opened \(DISPLAY=:97531 cannot be reached\)' --simulate
exit $failed
