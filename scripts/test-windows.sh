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
# out of it and makes every run start from the same state (and wine-tools.sh
# keeps Wine's menu builder off, so the machine's menus stay as they are).
export WINEDEBUG=-all
# The programs link libgcrypt's DLLs, which the installer puts beside them; in
# the build tree Wine finds them in the cross toolchain's own folder.
export WINEPATH='Z:\usr\x86_64-w64-mingw32\bin'
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vela-wine.XXXXXX")
export WINEPREFIX
summary=$(mktemp)
xvfb_pid=
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$WINEPREFIX" "$summary"
}
trap cleanup EXIT

# The window tests need a display, and the Wine server must start with it.
start_virtual_display || { echo "test-windows: no virtual display" >&2; exit 1; }

# Start the server before CTest, detached from every pipe: a server that a test
# program starts inherits CTest's output pipes and CTest then waits on it forever.
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot.exe --init </dev/null >/dev/null 2>&1
# No window manager runs on this display: windows that Wine leaves to one wait
# two seconds for it each time they are hidden. Wine places them itself instead.
"$wine" reg.exe add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
# A program that crashes prints its backtrace into its test's output and ends;
# Wine's crash dialog would wait on the virtual display until the time limit.
"$wine" reg.exe add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  </dev/null >/dev/null 2>&1

# Each GoogleTest program runs all of its cases in one Wine process and writes
# their results here (cmake/WineTests.cmake).
results=$build_dir/wine-test-results
rm -rf "$results"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 300 -j"$jobs" "$@" \
  | tee "$summary"

traces=$(wine_menu_traces "$WINEPREFIX")
if [[ -n $traces ]]; then
  echo "test-windows: menu entries in the home folder point into the test's prefix: $traces" >&2
  exit 1
fi
if grep -q 'The following tests did not run' "$summary"; then
  echo "test-windows: some tests did not run" >&2
  exit 1
fi

# The tests that ran: every case of a program run counted as one, as a test
# of its own would be, and each other test (threaded programs' cases among
# them) once. A skipped case is a case that did not run.
shopt -s nullglob
programs=0
cases=0
for xml in "$results"/*.xml; do
  n=$(sed -n 's/^<testsuites tests="\([0-9][0-9]*\)".*/\1/p' "$xml")
  [[ -n $n ]] || { echo "test-windows: no case count in $xml" >&2; exit 1; }
  if grep -q 'result="skipped"' "$xml"; then
    echo "test-windows: cases were skipped in $xml:" >&2
    grep -o 'testcase name="[^"]*"[^>]*result="skipped"' "$xml" >&2
    exit 1
  fi
  programs=$((programs + 1))
  cases=$((cases + n))
done
ran=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$summary" | tail -n1)
echo "test-windows: $((ran - programs + cases)) tests ran: $cases GoogleTest cases in $programs program runs, $((ran - programs)) tests in a process each"
