#!/usr/bin/env bash
# wine-window-check.sh APP READER [SHOT.png]: the real window program under Wine on
# a virtual X server with a window manager (jwm), used as a user would: start
# vela-manager.exe --simulate in a fresh folder, check the window's client size
# and first-start place, choose a firmware file with "..." by typing its path into
# the file dialog, press "Update DSP", read the log panel from another Windows
# program (READER, through WM_GETTEXT) until the update's last line, picture the
# window (to SHOT.png when given), move it, press "Close", and check that the
# program ended and saved the outer corner in VelaManager.ini of its start folder,
# and that --log FILE holds the update's start and end records.
# With PACKAGE=1 and CLI=vela-manager-cli.exe the file is a signed firmware
# package, packed by CLI with a key minisign made; the window trusts that key
# (--trusted-key) and logs the package's lines before the connect.
# Runs its own Wine prefix and server, started inside the X session.
set -euo pipefail
app=$(realpath "$1")
ink_check=$(dirname "$(realpath "$0")")/../caption-ink-check.sh
reader=$(realpath "$2")
shot=${3:+$(realpath -m "$3")}
work=$(mktemp -d "${TMPDIR:-/tmp}/vela-wine-window.XXXXXX")
wineserver=/usr/lib/wine/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
export WINEDEBUG=-all WINEPREFIX=$work/prefix WINESERVER=$wineserver WINE=$wine
# No menu entries in the machine's home folder for a prefix that is gone after the test.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p "$WINEPREFIX"
head -c 3000 /dev/urandom >DSP_v1.2.BIN
export APP="$app" READER="$reader" SHOT="${shot:-$work/window.png}" PACKAGE="${PACKAGE:-0}"
winpath() { echo "Z:$(pwd | tr / '\\')\\$1"; }
image_file=DSP_v1.2.BIN
if [[ $PACKAGE == 1 ]]; then
  minisign -G -W -p release.pub -s release.key >/dev/null
  image_file=fw.vfw
  CLI=$(realpath "$CLI")
  export CLI PUB=$(winpath release.pub) KEY=$(winpath release.key) PKG=$(winpath fw.vfw)
  export DSPBIN=$(winpath DSP_v1.2.BIN)
fi
# --log FILE: the run record of the update, named as a Windows path the way a
# user types it.
export RUNS="Z:$(pwd | tr / '\\')\\runs.log"
export IMAGE=$(winpath "$image_file")

xvfb-run -a -s "-screen 0 1024x768x24" bash -euo pipefail ${TRACE:+-x} -c '
  run() { setarch x86_64 -R "$WINE" "$@"; }
  # The Wine server and prefix start inside the X session: a server started
  # without a display never shows a window.
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  "$WINE" wineboot.exe --init </dev/null >/dev/null 2>&1
  jwm >/dev/null 2>&1 &
  sleep 0.5
  args=()
  if [[ $PACKAGE == 1 ]]; then
    run "$CLI" pack --out "$PKG" --device-id "Vela bootloader, ORBIS 2014" --hw 0.2 \
      --dsp "$DSPBIN" --dsp-version "1.2.3.5 r" --sequence 3 --key "$KEY" </dev/null >pack.log 2>&1 ||
      { cat pack.log; exit 1; }
    args=(--trusted-key "$PUB")
  fi
  run "$APP" --simulate --log "$RUNS" "${args[@]}" </dev/null >app.log 2>&1 &
  pid=$!
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^Vela Manager V 0.3$" | head -n1)
  sleep 1  # the first activation moves the window; let the paint settle
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "client $WIDTH x $HEIGHT"
  [[ "$WIDTH" == 591 && "$HEIGHT" == 338 ]] || { echo "unexpected client size"; exit 1; }
  # Wine places the outer corner of its own frame (border and caption by the
  # system metrics) at the stored place and the window manager puts its frame
  # around the client there: the client lies a few pixels right of and below it.
  client() { xwininfo -id "$id" | sed -n "s/.*Absolute upper-left $1: *//p"; }
  cx0=$(client X) cy0=$(client Y)
  echo "client at $cx0,$cy0"
  ((cx0 > 100 && cx0 < 140 && cy0 > 100 && cy0 < 160)) || { echo "not at the first-start place"; exit 1; }
  # Buttons at 478,y (75 x 25) on the page, which the tab control insets by a few
  # pixels: aim at their middle.
  press() { xdotool mousemove --window "$id" 517 $(($1 + 15)) click 1; }
  press 61  # "..."
  dialog=$(timeout 30 xdotool search --sync --onlyvisible --name "^Open$" | head -n1)
  sleep 1
  xdotool type --delay 20 "$IMAGE"
  xdotool key Return
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^Open$" >/dev/null || break
    sleep 0.2
  done
  if xdotool search --onlyvisible --name "^Open$" >/dev/null; then echo "dialog still open"; exit 1; fi
  sleep 0.5
  file=$(run "$READER" file)
  echo "file field: $file"
  [[ "$file" == "$IMAGE" ]] || { echo "the file field does not show the typed path"; exit 1; }
  press 125  # "Update DSP"
  for _ in $(seq 150); do
    run "$READER" log >log.txt || true
    grep -q "Restart to normal mode" log.txt && break
    sleep 0.2
  done
  sleep 0.5
  run "$READER" log >log.txt
  echo "--- log"; tr -d "\r" <log.txt
  echo "--- progress $(run "$READER" progress)"
  import -window root -crop "$((591 + 30))x$((338 + 60))+$((cx0 - 15))+$((cy0 - 45))" +repage "$SHOT"
  # Moved by the user through the window manager: the stored corner moves alike.
  xdotool windowmove "$id" 230 170
  sleep 1
  echo "$((100 + $(client X) - cx0)) $((100 + $(client Y) - cy0))" >corner.txt
  press 252  # "Close"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "still running after Close"; kill "$pid"; exit 1; fi
  wait "$pid"
'
# The picture holds the client area at 15,45.
"$ink_check" "$SHOT" 15 45
sep=---------------------------------------------------
package_lines=""
if [[ $PACKAGE == 1 ]]; then
  key_id=$(tr -d '\r' <pack.log | sed -n 's/.*signed by key \([0-9A-F]*\).*/\1/p')
  [[ -n $key_id ]] || { echo "pack said no key id:"; cat pack.log; exit 1; }
  printf -v package_lines 'Check package...Done.\r\nPackage:\t1.2.3.5 r, release 3\r\nKey ID:\t%s\r\nReading details...Done.\r\nCheck device...Done.\r\nCheck version...Done.\r\n' "$key_id"
fi
printf "%s\r\nOpen file...Done.\r\n%s\r\nDSP Firmware update:\r\nCheck file selection...Done.\r\n%sTrying to establish connection...Done.\r\nSend erase command...Done.\r\nWaiting erase completion...Done.\r\nWrite firmware...Done.\r\nRestart to normal mode...Done.\r\n" \
  "$sep" "$sep" "$package_lines" >expected.txt
# The erase wait adds a dot for each status read before the erase ends.
sed -i 's/^Waiting erase completion\.\.\.[.]*Done\./Waiting erase completion...Done./' log.txt
diff <(tr -d '\r' <expected.txt) <(tr -d '\r' <log.txt) || { echo "log differs"; exit 1; }
cmp -s expected.txt log.txt || { echo "log line ends differ"; exit 1; }
echo "--- VelaManager.ini"
cat VelaManager.ini
read -r left top <corner.txt
tr -d '\r' <VelaManager.ini | grep -qx "Left=$left" || { echo "Left is not the outer corner ($left)"; exit 1; }
tr -d '\r' <VelaManager.ini | grep -qx "Top=$top" || { echo "Top is not the outer corner ($top)"; exit 1; }
echo "--- runs.log"
cat runs.log
[[ $(wc -l <runs.log) == 2 ]] || { echo "runs.log does not hold two records"; exit 1; }
image_sum=$(sha256sum "$image_file" | cut -d" " -f1)
image_size=$(stat -c %s "$image_file")
head -n1 runs.log | grep -q '"record":"start".*"program":"vela-manager".*"command":"update-dsp"' ||
  { echo "no start record of the update"; exit 1; }
head -n1 runs.log | grep -qF "\"size\":$image_size,\"sha256\":\"$image_sum\"" ||
  { echo "the start record does not describe the image"; exit 1; }
tail -n1 runs.log | grep -q '"record":"end".*"text":"Restart to normal mode...Done.".*"outcome":"succeeded","exit_status":0' ||
  { echo "no end record of a succeeded update"; exit 1; }
if [[ $PACKAGE == 1 ]]; then
  head -n1 runs.log | grep -q "\"package\":{.*\"key_id\":\"$key_id\"" ||
    { echo "the start record does not name the package"; exit 1; }
fi
