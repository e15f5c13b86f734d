#!/usr/bin/env bash
# xvfb-close-down-check.sh APP WAY: starts the window program on its own virtual X
# server with the jwm window manager and the simulated device, chooses an image
# by typing its path, starts "Update DSP" and, while the blocks are written, ends
# the program one WAY:
#   close    "Close": the window stays while the update goes on, a second close
#            request (the close box) is ignored, "Abort" still stops the update;
#   TERM, HUP, INT   that signal to the program;
#   display  the X server goes away.
# Every way must stop the update at a safe point (the log's last line ends in
# "User abort."; the job restarts the device on its way out) and save the
# position, which happens only once the job has returned, then end the program.
# The log is read from the program's standard output.
set -euo pipefail
app=$(realpath "$1")
way=$2
for tool in Xvfb jwm xdotool; do command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 0; }; done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
head -c $((400 * 512)) /dev/urandom >DSP_big.BIN

fail() {
  echo "FAILED: $*"
  echo "--- program output"
  cat app.log
  echo "--- program errors"
  cat app.err
  exit 1
}
# Waits up to $2 tenths of a second for text $1 in the program's log.
wait_for_log() {
  for _ in $(seq "$2"); do grep -qF -- "$1" app.log && return 0; sleep 0.1; done
  fail "no \"$1\" in the log"
}
visible() { xdotool search --onlyvisible --name "^Vela Manager V 0.3$" >/dev/null 2>&1; }

exec 3>display.txt
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids+=("$xvfb")
exec 3>&-
for _ in $(seq 50); do [[ -s display.txt ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 display.txt)"
jwm >/dev/null 2>&1 &
pids+=("$!")
sleep 0.5

# 400 blocks at 3 ms a request after a 3 s erase: a few seconds of writing.
VELA_SIM_LATENCY_MS=3 "$app" --simulate >app.log 2>app.err &
pid=$!
pids+=("$pid")
id=$(timeout 30 xdotool search --sync --onlyvisible --name "^Vela Manager V 0.3$" | head -n1)
sleep 1
# "..." at 478,61 on the page (inset by 2); the path typed whole, one Return.
xdotool mousemove --window "$id" 517 75 click 1
timeout 30 xdotool search --sync --onlyvisible --name "^Open$" >/dev/null
sleep 0.5
xdotool type --delay 10 "$work/DSP_big.BIN"
sleep 0.3
xdotool key Return
wait_for_log "Open file...Done." 50
sleep 0.3
xdotool mousemove --window "$id" 517 139 click 1  # "Update DSP" at 478,125
wait_for_log "Write firmware..." 150

case "$way" in
  close)
    xdotool mousemove --window "$id" 517 266 click 1  # "Close" at 478,252
    sleep 1
    visible || fail "the window went while the update ran"
    [[ ! -e VelaManager.ini ]] || fail "the position was saved before the update ended"
    # The close box at the right end of jwm's title bar, above the client area
    # (xwininfo: xdotool counts the frame twice).
    read -r X Y < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4}
                                             /Absolute upper-left Y/ {y=$4} END {print x, y}')
    xdotool mousemove $((X + 591 - 13)) $((Y - 12)) click 1
    sleep 0.5
    visible || fail "a second close request closed the window"
    grep -qF "User abort." app.log && fail "stopped before Abort was pressed"
    xdotool mousemove --window "$id" 517 235 click 1  # "Abort" at 478,221
    expected_status=0
    ;;
  TERM | HUP | INT)
    kill -s "$way" "$pid"
    expected_status=0
    ;;
  display)
    kill "$xvfb"
    expected_status=1  # the toolkit's own exit status when its display has gone
    ;;
  *)
    echo "unknown way $way"
    exit 2
    ;;
esac

status=0
wait "$pid" || status=$?
echo "--- program output"
cat app.log
[[ "$status" == "$expected_status" ]] || fail "exit status $status, expected $expected_status"
tail -n1 app.log | grep -qx "Write firmware\.\.\.User abort\." || fail "the log does not end in the abort"
grep -qE '^Left=-?[0-9]+' VelaManager.ini || fail "no position saved"
grep -qE '^Top=-?[0-9]+' VelaManager.ini || fail "no position saved"
if [[ "$way" == display ]]; then
  grep -q "X11 connection broke" app.err || fail "ended otherwise than by the display's loss"
fi
echo "--- VelaManager.ini"
cat VelaManager.ini
