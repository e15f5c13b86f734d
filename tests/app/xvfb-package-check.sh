#!/usr/bin/env bash
# xvfb-package-check.sh APP CLI: the window program updates from a signed
# firmware package as a user does it. A key is made with minisign and a
# DSP-only package packed with CLI; the window starts on the simulated device
# trusting that key (--trusted-key) and recording its runs (--log). "..."
# chooses the package by its typed name, one click on "Update DSP" writes it,
# then "Update UI" with the same package is refused before anything is erased.
# Both updates are in the user's journal, each once, from the window.
set -euo pipefail
app=$(realpath "$1")
cli=$(realpath "$2")
command -v minisign >/dev/null || { echo "minisign is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p home/.config
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.state"
minisign -G -W -p release.pub -s release.key >/dev/null
head -c 3000 /dev/urandom >dsp.bin
"$cli" pack --out fw.vfw --device-id "Vela bootloader, ORBIS 2014" --hw 0.2 \
  --dsp dsp.bin --dsp-version "1.2.3.5 r" --sequence 3 --key release.key >pack.log
key_id=$(sed -n 's/.*signed by key \([0-9A-F]*\).*/\1/p' pack.log)
[[ -n $key_id ]] || { echo "pack said no key id:"; cat pack.log; exit 1; }
export APP="$app"

xvfb-run -a -s "-screen 0 800x600x24" bash -euo pipefail -c '
  trap "echo --- program output; cat app.log app.err" ERR
  if command -v jwm >/dev/null; then jwm >/dev/null 2>&1 & sleep 1; fi
  # The log goes to standard output; a sanitizer report on standard error
  # stays out of it.
  "$APP" --simulate --trusted-key release.pub --log runs.log >app.log 2>app.err &
  pid=$!
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "^Vela Manager V 0.3$" | head -n1)
  sleep 1
  # "..." at 478,61 (the tab control insets the page by 2).
  xdotool mousemove --window "$id" 517 75 click 1
  dialog=$(timeout 30 xdotool search --sync --onlyvisible --name "^Open$" | head -n1)
  sleep 1
  xdotool mousemove --window "$dialog" 50 50
  xdotool type --delay 20 fw.vfw
  sleep 0.5
  for _ in $(seq 10); do
    xdotool search --onlyvisible --name "^Open$" >/dev/null || break
    xdotool key Return
    sleep 0.5
  done
  xdotool key Escape
  sleep 0.5
  wait_for() {
    for _ in $(seq 300); do grep -qF "$1" app.log && return 0; sleep 0.1; done
    echo "never logged: $1"; return 1
  }
  xdotool mousemove --window "$id" 517 139 click 1  # "Update DSP" at 478,125
  wait_for "Restart to normal mode..."
  sleep 0.5
  xdotool mousemove --window "$id" 517 170 click 1  # "Update UI" at 478,156
  wait_for "No UI image!"
  sleep 0.5
  xdotool mousemove --window "$id" 517 266 click 1  # "Close" at 478,252
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "still running after Close"; kill "$pid"; exit 1; fi
  wait "$pid"
'
tr -d '\r' <app.log >log.txt
echo "--- the window's log"
cat log.txt
# The DSP update: the package's facts and checks before the connect, then the
# whole update.
expected_dsp=$(printf '%s\n' \
  "Check file selection...Done." \
  "Check package...Done." \
  $'Package:\t1.2.3.5 r, release 3' \
  $'Key ID:\t'"$key_id" \
  "Reading details...Done." \
  "Check device...Done." \
  "Check version...Done." \
  "Trying to establish connection...Done.")
grep -A7 -xF "Check file selection...Done." log.txt | head -n 8 | diff - <(echo "$expected_dsp")
grep -qxF "Write firmware...Done." log.txt
grep -qxF "Restart to normal mode...Done." log.txt
# The UI update with a DSP-only package ends at the package check: nothing was
# erased after it.
tail -n 2 log.txt | diff - <(printf '%s\n' "Check file selection...Done." "Check package...No UI image!")
[[ $(grep -c "Send erase command" log.txt) == 1 ]]
echo "--- runs.log"
cat runs.log
[[ $(wc -l <runs.log) == 4 ]]
# Each record names the package it wrote, by the key that signed it.
head -n 1 runs.log | grep '"command":"update-dsp"' | grep -q "\"package\":{.*\"key_id\":\"$key_id\""
grep '"record":"end"' runs.log | grep -q '"outcome":"failed"'
journal=$work/home/.state/vela-manager/journal.jsonl
echo "--- journal"
cat "$journal"
[[ $(wc -l <"$journal") == 2 ]]
[[ $(grep -c '"front_end":"window"' "$journal") == 2 ]]
# The journal's runs are the run log's, one each.
for run in $(grep '"record":"end"' runs.log | sed 's/.*"run":"\([0-9a-f-]*\)".*/\1/'); do
  [[ $(grep -c "\"run\":\"$run\"" "$journal") == 1 ]]
done
head -n 1 "$journal" | grep '"command":"update-dsp"' | grep -q '"outcome":"succeeded"'
