#!/usr/bin/env bash
# xvfb-check.sh APP GRAB [SHOT.png]: starts the window program on a virtual X
# server in a fresh folder, checks that its window appears at the first-start place
# with its size and caption, chooses a firmware file through "..." and the file
# dialog, pictures the window (to SHOT.png when given), presses "Close" and checks
# that the program ends and leaves VelaManager.ini with its position in the folder
# it was started from. With DETECT=1 the program runs on the simulated device
# (--simulate --log runs.log), "Detect" is pressed before the picture is taken,
# and runs.log must hold the run's start and end records. The window's only
# configuration is VelaManager.ini: nothing appears in a fresh configuration
# folder (the toolkit's file dialog would write QtProject.conf there).
set -euo pipefail
app=$(realpath "$1")
ink_check=$(dirname "$(realpath "$0")")/caption-ink-check.sh
grab=$(realpath "$2")
shot=${3:+$(realpath -m "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 3000 /dev/zero >DSP_v1.2.BIN
mkdir -p "$work/home/.config"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export APP="$app" GRAB="$grab" SHOT="${shot:-$work/window.png}" DETECT="${DETECT:-0}"

xvfb-run -a -s "-screen 0 800x600x24" bash -euo pipefail -c '
  trap "echo --- program output; cat app.log" ERR
  if command -v jwm >/dev/null; then jwm >/dev/null 2>&1 & sleep 1; fi
  args=()
  if [[ "$DETECT" == 1 ]]; then args=(--simulate --log runs.log); fi
  "$APP" "${args[@]}" >app.log 2>&1 &
  pid=$!
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "^Vela Manager V 0.3$" | head -n1)
  sleep 1  # let the first activation move the window and the paint settle
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "window $id at $X,$Y size ${WIDTH}x${HEIGHT}"
  [[ "$WIDTH" == 591 && "$HEIGHT" == 338 ]] || { echo "unexpected size"; exit 1; }
  if ! command -v jwm >/dev/null; then
    [[ "$X" == 100 && "$Y" == 100 ]] || { echo "not at the first-start place"; exit 1; }
  fi
  # "..." at 478,61 opens the file dialog in the start folder; type the name there.
  xdotool mousemove --window "$id" 517 75 click 1
  dialog=$(timeout 30 xdotool search --sync --onlyvisible --name "^Open$" | head -n1)
  sleep 1
  xdotool mousemove --window "$dialog" 50 50
  xdotool type --delay 20 DSP_v1.2.BIN
  sleep 0.5
  # The first Return may only take the name completer proposal; press again until
  # the dialog has gone.
  for _ in $(seq 10); do
    xdotool search --onlyvisible --name "^Open$" >/dev/null || break
    xdotool key Return
    sleep 0.5
  done
  # Without a window manager the name completer popup can outlive the dialog.
  xdotool key Escape
  sleep 0.5
  if [[ "$DETECT" == 1 ]]; then
    # "Detect" at 478,30; its report takes a few log pauses of 100 ms each.
    xdotool mousemove --window "$id" 517 44 click 1
    sleep 4
  fi
  "$GRAB" "$SHOT" "$id"
  # "Close" sits at 478,252 (75 x 25) on the page, which the tab control insets by 2.
  xdotool mousemove --window "$id" 517 266 click 1
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "still running after Close"; kill "$pid"; exit 1; fi
  wait "$pid"
'
if [[ -n "$(ls -A "$XDG_CONFIG_HOME")" ]]; then
  echo "written into the configuration folder:"; ls -lA "$XDG_CONFIG_HOME"; exit 1
fi
# The picture is the window's client area.
"$ink_check" "$SHOT" 0 0
echo "--- VelaManager.ini"
cat VelaManager.ini
grep -qi '^\[StartUp\]' VelaManager.ini
grep -qE '^Left=-?[0-9]+' VelaManager.ini
grep -qE '^Top=-?[0-9]+' VelaManager.ini
if [[ "$DETECT" == 1 ]]; then
  echo "--- runs.log"
  cat runs.log
  [[ $(wc -l <runs.log) == 2 ]]
  head -n1 runs.log | grep -q '"record":"start".*"program":"vela-manager".*"command":"detect"'
  tail -n1 runs.log | grep -q '"record":"end".*"text":"Dev SN:\\tA1B2C3".*"outcome":"succeeded","exit_status":0'
fi
