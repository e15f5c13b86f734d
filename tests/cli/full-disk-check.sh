#!/usr/bin/env bash
# full-disk-check.sh CLI: the run log, the journal and the recording on a full file system
# (a small tmpfs in a private mount namespace, so nothing outside it is at
# risk). A run whose record cannot be written whole leaves no partial line and
# exits 2; the next run's records stay whole. A recording that cannot be
# written in full ends the run with 2; one that cannot even be started (on
# /dev/full) is refused before any device request. A station whose log has no
# room flashes no unit unrecorded and ends with 2, naming the units.
set -uo pipefail
cli=$(realpath "$1")
if [[ $(id -u) != 0 ]] || ! unshare -m true 2>/dev/null; then
  echo "needs root and unshare -m: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CLI="$cli" WORK="$work"
unshare -m bash -uo pipefail -c '
  failed=0
  fail() { echo "FAILED: $*"; failed=1; }
  mount --make-rprivate / 2>/dev/null
  mkdir -p "$WORK/full"
  mount -t tmpfs -o size=8k tmpfs "$WORK/full" || exit 77
  # One page for the log; a filler takes the other.
  head -c 4096 /dev/zero >"$WORK/full/filler" 2>/dev/null
  log=$WORK/full/runs.log
  status=0
  for run in $(seq 1 30); do
    "$CLI" --simulate --log "$log" detect >/dev/null 2>"$WORK/err"
    status=$?
    [[ $status == 0 ]] || break
  done
  [[ $status == 2 ]] || fail "a run log that filled up: status $status, want 2"
  grep -q "cannot write the log" "$WORK/err" || fail "no reason on standard error: $(cat "$WORK/err")"
  # Every line whole: a JSON object, never a cut one glued to the next.
  while IFS= read -r line; do
    [[ $line == "{\"schema\":1,"*"}" ]] || fail "torn line in the run log: ${line:0:60}..."
  done <"$log"
  [[ $(tail -c 1 "$log" | od -An -c | tr -d " ") == "\n" ]] || fail "the run log ends inside a line"
  # Room again: the next run is recorded whole after whatever the full disk left.
  rm -f "$WORK/full/filler"
  "$CLI" --simulate --log "$log" detect >/dev/null 2>&1 || fail "the run after the full disk failed"
  tail -n 1 "$log" | grep -q "\"record\":\"end\"" || fail "the next run has no end record"

  # The journal the same: the run whose record does not fit exits 2 and says
  # so, the records before it stay whole, and the next one after room is made.
  rm -f "$log"
  head -c 4096 /dev/zero >"$WORK/full/filler" 2>/dev/null
  journal=$WORK/full/journal.jsonl
  head -c 3000 /dev/urandom >"$WORK/small.bin"
  status=0
  for run in $(seq 1 10); do
    "$CLI" --simulate --quiet --journal "$journal" update-dsp "$WORK/small.bin" >/dev/null 2>"$WORK/err"
    status=$?
    [[ $status == 0 ]] || break
  done
  [[ $status == 2 ]] || fail "a journal that filled up: status $status, want 2"
  grep -q "cannot write the journal" "$WORK/err" || fail "no word of the journal: $(cat "$WORK/err")"
  before=$(wc -l <"$journal")
  rm -f "$WORK/full/filler"
  "$CLI" --simulate --quiet --journal "$journal" update-dsp "$WORK/small.bin" >/dev/null 2>&1 ||
    fail "the update after the full journal failed"
  [[ $(wc -l <"$journal") == $((before + 1)) ]] || fail "the update after room was made is not in the journal"
  "$CLI" --journal "$journal" history >"$WORK/history" 2>"$WORK/err" || fail "history after the full disk failed"
  [[ -s $WORK/err ]] && fail "history found a torn record: $(cat "$WORK/err")"
  [[ $(wc -l <"$WORK/history") == $((before + 1)) ]] || fail "history lost a record: $(cat "$WORK/history")"
  rm -f "$journal"

  # A recording that fills the file system: the update runs, the run fails with 2.
  head -c 4096 /dev/zero >"$WORK/full/filler" 2>/dev/null
  head -c 65536 /dev/urandom >"$WORK/image.bin"
  "$CLI" --simulate --quiet --record "$WORK/full/r.jsonl" update-dsp "$WORK/image.bin" \
    >/dev/null 2>"$WORK/err"
  status=$?
  [[ $status == 2 ]] || fail "a recording that filled up: status $status, want 2"
  grep -q "the recording could not be written in full" "$WORK/err" ||
    fail "no word of the recording: $(cat "$WORK/err")"

  # A log or journal on a file system with no room from the start (an empty
  # append still succeeds there): refused before any device request, status 2.
  rm -f "$WORK/full/filler" "$WORK/full/r.jsonl" "$log"
  head -c 8192 /dev/zero >"$WORK/full/filler" 2>/dev/null
  for where in "--log $log" "--journal $WORK/full/j.jsonl"; do
    # shellcheck disable=SC2086
    "$CLI" --simulate $where update-dsp "$WORK/image.bin" >"$WORK/out" 2>"$WORK/err"
    status=$?
    [[ $status == 2 ]] || fail "update-dsp, $where full from the start: status $status, want 2"
    grep -q "Trying to establish connection" "$WORK/out" &&
      fail "update-dsp reached the device with $where full from the start"
    grep -q "No space left on device" "$WORK/err" || fail "no reason for $where: $(cat "$WORK/err")"
  done
  # The station the same: no unit is flashed unrecorded.
  VELA_SIM_DEVICES=2 "$CLI" --simulate --log "$log" station --dsp "$WORK/image.bin" --once \
    >"$WORK/out" 2>"$WORK/err"
  status=$?
  [[ $status == 2 ]] || fail "station, log full from the start: status $status, want 2"
  grep -q "Write firmware" "$WORK/out" && fail "station flashed a unit it could not record"
  grep -q "cannot write the log" "$WORK/err" || fail "station: no reason: $(cat "$WORK/err")"
  # Room for a few records: once one cannot be written the station flashes no
  # further unit, names the units whose records are missing, and ends with 2.
  rm -f "$WORK/full/filler" "$log"
  head -c 4096 /dev/zero >"$WORK/full/filler" 2>/dev/null
  VELA_SIM_DEVICES=8 "$CLI" --simulate --log "$log" station --dsp "$WORK/image.bin" --once \
    >"$WORK/out" 2>"$WORK/err"
  status=$?
  [[ $status == 2 ]] || fail "station, log filling up: status $status, want 2"
  grep -q "^record missing " "$WORK/out" || fail "station summary names no unit: $(cat "$WORK/out")"
  grep -q "some records could not be written" "$WORK/err" || fail "station: no word on standard error"
  while IFS= read -r line; do
    [[ $line == "{\"schema\":1,"*"}" ]] || fail "torn line in the station log: ${line:0:60}..."
  done <"$log"
  exit $failed
'
status=$?
[[ $status == 0 ]] || exit $status

# /dev/full takes no header: refused before the device is asked anything.
out=$("$cli" --simulate --verbose --record /dev/full detect 2>&1)
status=$?
[[ $status == 2 ]] || { echo "FAILED: --record /dev/full: status $status, want 2"; exit 1; }
[[ $out == "vela-manager-cli: recording /dev/full: cannot be written: No space left on device; nothing was recorded" ]] ||
  { echo "FAILED: --record /dev/full said: $out"; exit 1; }
echo "full disk checks passed"
