#!/usr/bin/env bash
# xvfb-frame-check.sh APP: the window program under Xvfb with the jwm window
# manager, used as a person would:
# - "...", the image's whole path typed and one Return, then one click on
#   "Update DSP" starts the update (no popup of the dialog takes that click);
# - "..." again: the name field starts empty, so a bare name typed there and
#   Return choose the file at once;
# - the window dragged by its title bar and closed with the close box: the
#   program ends and saves as Left/Top the outer corner of the window manager's
#   frame; started again, the frame's corner is back at that place.
set -euo pipefail
app=$(realpath "$1")
for tool in xvfb-run jwm xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 3000 /dev/urandom >DSP_v1.2.BIN
export APP="$app"

xvfb-run -a -s "-screen 0 800x600x24" bash -euo pipefail -c '
  fail() {
    echo "FAILED: $*"
    echo "--- program output"
    cat app.log
    exit 1
  }
  count() { grep -cF -- "$1" app.log || true; }
  # Waits up to $3 tenths of a second until text $1 is in the log $2 times.
  wait_for_log() {
    for _ in $(seq "$3"); do [[ $(count "$1") -ge $2 ]] && return 0; sleep 0.1; done
    fail "\"$1\" not $2 times in the log"
  }
  # The outer top left corner of the frame the window manager put around window $1.
  frame_corner() {
    local w=$1 parent root
    root=$(xwininfo -root | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
    for _ in $(seq 10); do
      parent=$(xwininfo -tree -id "$w" | sed -n "s/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p")
      [[ "$parent" == "$root" ]] && break
      w=$parent
    done
    xwininfo -id "$w" | awk "/Absolute upper-left X/ {x=\$4} /Absolute upper-left Y/ {y=\$4}
                             /Border width/ {b=\$3} END {print x-b, y-b}"
  }
  # The client area'"'"'s top left corner on the screen (xdotool adds the frame twice).
  client_corner() {
    xwininfo -id "$1" | awk "/Absolute upper-left X/ {x=\$4} /Absolute upper-left Y/ {y=\$4}
                             END {print x, y}"
  }
  start() {
    "$APP" --simulate >app.log 2>app.err &
    pid=$!
    id=$(timeout 30 xdotool search --sync --onlyvisible --name "^Vela Manager V 0.3$" | head -n1)
    sleep 1  # the first activation moves the window
  }
  choose() {  # "..." at 478,61 on the page, which the tab control insets by 2
    xdotool mousemove --window "$id" 517 75 click 1
    timeout 30 xdotool search --sync --onlyvisible --name "^Open$" >/dev/null
    sleep 0.5
    xdotool type --delay 20 "$1"
    sleep 0.3
    xdotool key Return
  }
  jwm >/dev/null 2>&1 &
  sleep 1

  start
  choose "$PWD/DSP_v1.2.BIN"
  wait_for_log "Open file...Done." 1 50
  sleep 0.3
  xdotool mousemove --window "$id" 517 139 click 1  # "Update DSP" at 478,125
  wait_for_log "DSP Firmware update:" 1 20
  wait_for_log "Restart to normal mode...Done." 1 200
  choose DSP_v1.2.BIN
  wait_for_log "Open file...Done." 2 50

  read -r X Y < <(client_corner "$id")
  xdotool mousemove $((X + 150)) $((Y - 12)) mousedown 1  # on the title bar
  sleep 0.2
  xdotool mousemove_relative --sync -- -37 -21
  sleep 0.2
  xdotool mousemove_relative --sync -- -20 -10
  sleep 0.2
  xdotool mouseup 1
  sleep 0.5
  read -r left top < <(frame_corner "$id")
  echo "frame corner after the drag: $left,$top"
  [[ "$left,$top" != "100,100" ]] || fail "the drag did not move the window"
  read -r X Y < <(client_corner "$id")
  xdotool mousemove $((X + 591 - 13)) $((Y - 12)) click 1  # the close box
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running after the close box"
  wait "$pid" || fail "exit status $?"
  echo "--- VelaManager.ini"
  cat VelaManager.ini
  grep -qx "Left=$left" VelaManager.ini || fail "Left is not the frame corner $left"
  grep -qx "Top=$top" VelaManager.ini || fail "Top is not the frame corner $top"

  start
  read -r again_left again_top < <(frame_corner "$id")
  echo "frame corner at the next start: $again_left,$again_top"
  [[ "$again_left,$again_top" == "$left,$top" ]] || fail "not back at the saved place"
  xdotool mousemove --window "$id" 517 266 click 1  # "Close" at 478,252
  wait "$pid" || fail "exit status $?"
'
