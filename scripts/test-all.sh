#!/usr/bin/env bash
# Builds and runs every test: the plain build, the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, the fuzz targets (libFuzzer with clang), the Windows build
# under Wine, then the packages built from a Release build and tried
# (scripts/test-package.sh). Fails on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# The project's own builds treat warnings as errors; a user's build does not.
export VELA_WERROR=ON

# How long each stage took, printed at the end.
timings=()
stage_start=$SECONDS
stage_name=""
stage() {
  if [[ -n $stage_name ]]; then timings+=("$stage_name: $((SECONDS - stage_start)) s"); fi
  stage_name=$1
  stage_start=$SECONDS
  echo "=== $1 ==="
}

ctest_opts=(--output-on-failure --timeout 300 -j"$(nproc)")

stage "plain build"
scripts/build.sh build
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
ctest --test-dir build "${ctest_opts[@]}" | tee "$summary"

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DVELA_SANITIZE=address -DVELA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0: \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan "${ctest_opts[@]}"

stage "ThreadSanitizer (threaded tests)"
scripts/build.sh build-tsan -DVELA_SANITIZE=thread -DVELA_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1: \
  ctest --test-dir build-tsan -L threaded "${ctest_opts[@]}"

stage "fuzz targets (libFuzzer, ASan+UBSan)"
# Each target: its seed corpus, then a fixed number of inputs from a fixed seed.
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DVELA_FUZZ=ON -DVELA_BUILD_TESTS=OFF \
  -DVELA_BUILD_GUI=OFF -DVELA_BUILD_BENCH=OFF
ctest --test-dir build-fuzz "${ctest_opts[@]}"

if [[ -x scripts/test-windows.sh ]]; then
  stage "Windows build under Wine"
  scripts/test-windows.sh
fi

stage "packages: Release build, Debian package, Windows installer"
scripts/test-package.sh

stage "done"
echo "=== all stages passed; the plain run's summary: ==="
grep -E 'tests passed|tests failed' "$summary"
printf '%s\n' "${timings[@]}"
