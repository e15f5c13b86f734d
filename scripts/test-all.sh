#!/usr/bin/env bash
# Builds and runs every test. Fails on the first failure. The stages:
#   Release      the Release build the Debian package comes from
#                (scripts/package.sh deb), its whole suite, then the package
#                tried (scripts/test-package.sh deb)
#   ASan+UBSan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   TSan         the threaded tests under ThreadSanitizer; only the programs
#                those tests run are built
#   fuzz         the fuzz targets (libFuzzer with clang), nothing else built
#   Windows      beside the stages above: the Release cross build the installer
#                comes from, its tests under Wine (scripts/test-windows.sh), then
#                the installer tried (scripts/test-package.sh windows)
# At the end: how long each stage took and how many tests each one ran.
set -euo pipefail
cd "$(dirname "$0")/.."

# The project's own builds treat warnings as errors; a user's build does not
# (the Release builds keep a user's settings and are checked for warnings in
# their build logs instead).
export VELA_WERROR=ON

logs=$(mktemp -d)
windows_pid=
finish() {
  if [[ -n $windows_pid ]] && kill -0 "$windows_pid" 2>/dev/null; then
    kill -TERM -- "-$windows_pid" 2>/dev/null || true
    wait "$windows_pid" 2>/dev/null || true
  fi
  rm -rf "$logs"
}
trap finish EXIT

# How long each stage took and how many tests it ran, printed at the end.
timings=()
counts=()
stage_start=$SECONDS
stage_name=""
stage() {
  if [[ -n $stage_name ]]; then timings+=("$stage_name: $((SECONDS - stage_start)) s"); fi
  stage_name=$1
  stage_start=$SECONDS
  echo "=== $1 ==="
}
# The number of tests in a CTest output.
tests_in() { sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$1" | tail -n1; }
# run_suite NAME ctest-options...: runs CTest and keeps how many tests ran.
run_suite() {
  local name=$1
  shift
  ctest "$@" | tee "$logs/$name.ctest"
  counts+=("$name: $(tests_in "$logs/$name.ctest") tests")
}
# The number of tests of a label that a build folder holds.
tests_labelled() { ctest --test-dir "$1" -N -L "$2" | sed -n 's/^Total Tests: //p'; }
# The programs that the tests of a label run in a built folder: every program
# of that folder named in a test's command or properties (the names of the
# targets that build them).
label_targets() {
  local dir
  dir=$(cd "$1" && pwd)
  ctest --test-dir "$1" -L "$2" --show-only=json-v1 | grep -oE "\"$dir/[^\"]+\"" | tr -d '"' |
    sort -u | while read -r path; do
    if [[ -f $path && -x $path ]]; then basename "$path"; fi
  done | sort -u
}

ctest_opts=(--output-on-failure --timeout 300 -j"$(nproc)")

# The Windows stages run beside the others: building for Windows and running
# its tests under Wine wait on one another more than they compute. They start
# in a process group of their own (stopped with the rest on a failure), their
# output kept and shown when they end.
windows_stages() {
  local start=$SECONDS
  scripts/test-windows.sh
  echo "windows-time Windows: Release cross build and tests under Wine: $((SECONDS - start)) s"
  start=$SECONDS
  scripts/test-package.sh windows --no-build
  echo "windows-time Windows installer under Wine: $((SECONDS - start)) s"
}
if [[ -x scripts/test-windows.sh ]]; then
  set -m
  windows_stages >"$logs/windows.log" 2>&1 &
  windows_pid=$!
  set +m
  echo "=== Windows: Release cross build, tests and installer under Wine (beside the stages below; output at the end) ==="
fi

stage "Release build, its suite, the Debian package"
scripts/package.sh deb
run_suite "Release" --test-dir build-release "${ctest_opts[@]}"
scripts/test-package.sh deb --no-build

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DVELA_SANITIZE=address -DVELA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0: \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "ASan+UBSan" --test-dir build-asan "${ctest_opts[@]}"

stage "ThreadSanitizer (threaded tests)"
# Only the programs of the threaded tests, as the Release build runs them; the
# number of threaded tests must then be the same as there.
mapfile -t threaded < <(label_targets build-release threaded)
((${#threaded[@]})) || { echo "test-all: no threaded test in build-release" >&2; exit 1; }
scripts/build.sh build-tsan -DVELA_SANITIZE=thread -DVELA_BUILD_BENCH=OFF -- "${threaded[@]}"
expected=$(tests_labelled build-release threaded)
found=$(tests_labelled build-tsan threaded)
if [[ $found != "$expected" ]]; then
  echo "test-all: build-tsan holds $found threaded tests, build-release $expected" >&2
  exit 1
fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1: \
  run_suite "TSan" --test-dir build-tsan -L threaded "${ctest_opts[@]}"

stage "fuzz targets (libFuzzer, ASan+UBSan)"
# Each target: its seed corpus, then a fixed number of inputs from a fixed seed.
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DVELA_FUZZ=ON -DVELA_BUILD_TESTS=OFF \
  -DVELA_BUILD_GUI=OFF -DVELA_BUILD_BENCH=OFF -- vela_fuzz_targets
run_suite "fuzz" --test-dir build-fuzz "${ctest_opts[@]}"

if [[ -n $windows_pid ]]; then
  stage "waiting for the Windows stages"
  windows_rc=0
  wait "$windows_pid" || windows_rc=$?
  windows_pid=
  echo "=== Windows: Release cross build, tests and installer under Wine ==="
  cat "$logs/windows.log"
  ((windows_rc == 0)) || { echo "test-all: the Windows stages failed" >&2; exit "$windows_rc"; }
  counts+=("Windows under Wine: $(tests_in "$logs/windows.log") tests")
fi

stage "done"
echo "=== all stages passed ==="
printf '%s\n' "${timings[@]}"
sed -n 's/^windows-time //p' "$logs/windows.log" 2>/dev/null || true
echo "tests run:"
printf '  %s\n' "${counts[@]}"
