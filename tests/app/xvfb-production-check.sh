#!/usr/bin/env bash
# xvfb-production-check.sh APP GRAB [SHOT_PREFIX]: the window program's production
# page under Xvfb with the jwm window manager, used as an operator would: four
# simulated units (VELA_SIM_DEVICES=4), the " Production " tab clicked, the image
# chosen with the page's "..." (its whole path typed and Return), "Stop after" set
# to 4 units, Start; the page must end by itself with every unit's record in
# --log runs.log (a start and an end line each, all succeeded, four serials) and
# the tally saying four passed; "Close" ends the program, and VelaManager.ini
# holds the page's section beside the first page's keys. Started again, the page
# has its choices back; Close while the units run asks, and a SIGTERM then stops
# every unit (an end record each, aborted) before the program ends. With SHOT_PREFIX the
# page is pictured idle, running and done (PREFIX-idle.png and so on).
set -euo pipefail
app=$(realpath "$1")
grab=$(realpath "$2")
prefix=${3:+$(realpath -m "$3")}
for tool in xvfb-run jwm xdotool; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 204800 /dev/urandom >line.bin
mkdir -p "$work/home/.config"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export APP="$app" GRAB="$grab" PREFIX="${prefix:-$work/page}"

xvfb-run -a -s "-screen 0 800x600x24" bash -euo pipefail -c '
  trap "echo --- program output; cat app.log app.err" ERR
  jwm >/dev/null 2>&1 &
  sleep 1
  VELA_SIM_DEVICES=4 VELA_SIM_LATENCY_MS=4 "$APP" --simulate --log runs.log >app.log 2>app.err &
  pid=$!
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "^Vela Manager V 0.3$" | head -n1)
  sleep 1.5  # the first activation moves the window
  # Places on the page, which the tab control insets by 2: its tab at the
  # bottom, "..." at 478,6, Start at 478,125, Close at 478,252, Edit3 at 406,214.
  xdotool mousemove --window "$id" 155 327 click 1
  sleep 0.5
  xdotool mousemove --window "$id" 517 20 click 1
  timeout 30 xdotool search --sync --onlyvisible --name "^Open$" >/dev/null
  sleep 0.5
  xdotool type --delay 10 "$PWD/line.bin"
  xdotool key Return
  sleep 0.7
  xdotool mousemove --window "$id" 440 226 click 1
  xdotool key ctrl+a
  xdotool type 4
  xdotool key Tab
  sleep 0.5
  "$GRAB" "$PREFIX-idle.png" "$id" >/dev/null
  xdotool mousemove --window "$id" 517 139 click 1
  sleep 3
  "$GRAB" "$PREFIX-running.png" "$id" >/dev/null
  for _ in $(seq 300); do
    [[ -f runs.log && $(grep -c "\"record\":\"end\"" runs.log) -ge 4 ]] && break
    sleep 0.1
  done
  sleep 1
  "$GRAB" "$PREFIX-done.png" "$id" >/dev/null
  xdotool mousemove --window "$id" 517 266 click 1
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "still running after Close"; kill "$pid"; exit 1; fi
  wait "$pid"

  # Again, the choices now read from the settings file: Start, then Close while
  # the units run asks; a SIGTERM answers for the person, every unit stops at
  # its next safe point and the program ends after the last one'"'"'s record.
  VELA_SIM_DEVICES=4 VELA_SIM_LATENCY_MS=4 "$APP" --simulate --log runs.log >>app.log 2>>app.err &
  pid=$!
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "^Vela Manager V 0.3$" | head -n1)
  sleep 1.5
  xdotool mousemove --window "$id" 155 327 click 1
  sleep 0.5
  xdotool mousemove --window "$id" 517 139 click 1
  sleep 1.5
  xdotool mousemove --window "$id" 517 266 click 1
  timeout 30 xdotool search --sync --onlyvisible --name "^Vela Manager$" >/dev/null
  kill -TERM "$pid"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "still running after SIGTERM"; kill -KILL "$pid"; exit 1; fi
  wait "$pid"
'
fail() { echo "FAILED: $*"; echo "--- runs.log"; cat runs.log 2>/dev/null; exit 1; }
[[ -f runs.log ]] || fail "no runs.log"
[[ $(grep -c '"record":"start"' runs.log) == 8 ]] || fail "not four start records per run"
[[ $(grep -c '"record":"end"' runs.log) == 8 ]] || fail "not four end records per run"
[[ $(head -n 8 runs.log | grep '"record":"end"' | grep -c '"outcome":"succeeded"') == 4 ]] ||
  fail "not every unit of the first run succeeded"
[[ $(tail -n 8 runs.log | grep '"record":"end"' | grep -c '"outcome":"aborted"') == 4 ]] ||
  fail "not every unit of the second run was stopped"
serials=$(grep -o '"serial":"[^"]*"' runs.log | sort -u | wc -l)
[[ $serials == 4 ]] || fail "not four serials ($serials)"
echo "--- VelaManager.ini"
cat VelaManager.ini
tr -d '\r' <VelaManager.ini | grep -qx '\[Production\]' || fail "no Production section"
tr -d '\r' <VelaManager.ini | grep -qx "Image=$work/line.bin" || fail "the image is not kept"
tr -d '\r' <VelaManager.ini | grep -qx 'Count=4' || fail "the count is not kept"
tr -d '\r' <VelaManager.ini | grep -qx 'Left=100' || fail "the first page's keys are gone"
echo "production page: four units written, their records and the page's settings kept"
