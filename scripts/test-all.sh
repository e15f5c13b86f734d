#!/usr/bin/env bash
# Builds and runs every test: the plain build, the whole suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, the Windows build under Wine, then the packages built from a
# Release build and tried (scripts/test-package.sh). Fails on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# The project's own builds treat warnings as errors; a user's build does not.
export VELA_WERROR=ON

ctest_opts=(--output-on-failure --timeout 300 -j"$(nproc)")

echo "=== plain build ==="
scripts/build.sh build
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
ctest --test-dir build "${ctest_opts[@]}" | tee "$summary"

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer ==="
scripts/build.sh build-asan -DVELA_SANITIZE=address -DVELA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0: \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan "${ctest_opts[@]}"

echo "=== ThreadSanitizer (threaded tests) ==="
scripts/build.sh build-tsan -DVELA_SANITIZE=thread -DVELA_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1: \
  ctest --test-dir build-tsan -L threaded "${ctest_opts[@]}"

if [[ -x scripts/test-windows.sh ]]; then
  echo "=== Windows build under Wine ==="
  scripts/test-windows.sh
fi

echo "=== packages: Release build, Debian package, Windows installer ==="
scripts/test-package.sh

echo "=== all stages passed; the plain run's summary: ==="
grep -E 'tests passed|tests failed' "$summary"
