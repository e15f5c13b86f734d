#!/usr/bin/env bash
# Builds the Windows packages (scripts/package.sh windows: the Release cross build
# with mingw-w64 in build-win-release, its tests included) and runs the tests of
# that same build under Wine, in a Wine prefix of its own that is removed
# afterwards. Fails on any test failure, and when a test did not run.
# scripts/test-windows.sh [--no-build] [ctest options...]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-win-release
jobs=${VELA_JOBS:-$(nproc)}
((jobs > 8)) && jobs=8

if [[ ${1:-} == --no-build ]]; then
  shift
else
  scripts/package.sh windows
fi

# shellcheck source=scripts/wine-tools.sh
source scripts/wine-tools.sh

# Wine's chatter would bury the test output; a fresh prefix keeps $HOME/.wine
# out of it and makes every run start from the same state.
export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vela-wine.XXXXXX")
export WINEPREFIX
summary=$(mktemp)
display_file=$(mktemp)
xvfb_pid=
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$WINEPREFIX" "$summary" "$display_file"
}
trap cleanup EXIT

# The window tests need a display, and the Wine server must start with it: a
# server started without one never shows a window. A virtual X server of our own,
# on the first free display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $display_file ]] && break
  sleep 0.1
done
[[ -s $display_file ]] || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"

# Start the server before CTest, detached from every pipe: a server that a test
# program starts inherits CTest's output pipes and CTest then waits on it forever.
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot.exe --init </dev/null >/dev/null 2>&1
# No window manager runs on this display: windows that Wine leaves to one wait
# two seconds for it each time they are hidden. Wine places them itself instead.
"$wine" reg.exe add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1

ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 300 -j"$jobs" "$@" \
  | tee "$summary"

if grep -q 'The following tests did not run' "$summary"; then
  echo "test-windows: some tests did not run" >&2
  exit 1
fi
