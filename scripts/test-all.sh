#!/usr/bin/env bash
# Builds and runs every test. The stages:
#   Release      the Release build the Debian package comes from
#                (scripts/package.sh deb), its whole suite, then the package
#                tried (scripts/test-package.sh deb)
#   TSan         the threaded tests under ThreadSanitizer; only the programs
#                those tests run are built
#   fuzz         the fuzz targets (libFuzzer with clang), nothing else built
#   ASan+UBSan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   Windows      the Release cross build the installer comes from, its packages
#                signed with a throwaway certificate, its tests under Wine
#                (scripts/test-windows.sh: a GoogleTest program's cases in one
#                Wine process, counted case by case), then the packages and the installer
#                tried (scripts/test-package.sh windows)
# They run in three lanes side by side (Release, then TSan;
# ASan+UBSan; Windows): each lane's tests wait on clocks, displays and Wine
# more than they compute, and the other lanes' builds use that time. Each
# lane's output is shown when it ends; the first failure stops them all.
# At the end: how long each stage took and how many tests each one ran.
set -euo pipefail
cd "$(dirname "$0")/.."

# The project's own builds treat warnings as errors; a user's build does not
# (the Release builds keep a user's settings and are checked for warnings in
# their build logs instead).
export VELA_WERROR=ON

logs=$(mktemp -d)
declare -A lane_pids=()
finish() {
  for pid in "${lane_pids[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in "${lane_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$logs"
}
trap finish EXIT

# Ninja where it is installed, for the build folders made here.
if [[ -z ${CMAKE_GENERATOR:-} ]] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi

# The Release builds' tests (programs and fixtures, never packaged) without
# optimisation: they test the product's code at the package's own level, and
# their own code compiles in three quarters of -O1's time (scripts/package.sh
# passes it on). Debian's _FORTIFY_SOURCE wants optimisation and would warn in
# every test file, so the tests leave it out; the product keeps it.
export VELA_TEST_COMPILE_OPTIONS="-O0 -U_FORTIFY_SOURCE"

# Each lane's builds run nproc jobs, as many as memory allows: the three lanes
# compile at the same time at the start, and a unity build's largest unit
# takes about a gigabyte, so on a machine of many cores three lanes of nproc
# jobs each would ask for more memory than it has (1.2 GB a job, three lanes).
if [[ -z ${VELA_JOBS:-} ]]; then
  available_kb=$(sed -n 's/^MemAvailable: *\([0-9][0-9]*\) kB$/\1/p' /proc/meminfo)
  VELA_JOBS=$(nproc)
  if [[ -n $available_kb ]]; then
    by_memory=$((available_kb / (1200 * 1024) / 3))
    ((by_memory < 1)) && by_memory=1
    ((by_memory < VELA_JOBS)) && VELA_JOBS=$by_memory
  fi
  export VELA_JOBS
fi

ctest_opts=(--output-on-failure --timeout 300 -j"$(nproc)")
# The sanitizer and fuzz builds carry line tables only (-g1): the reports name
# file and line as with full debugging information, which costs a good part of
# the compile and link time and nothing a report needs. The fuzz targets and
# the code they link optimise at -O1, as the sanitizers' own documentation
# advises, so that the fixed number of inputs runs fast.
checked_opts=(-DVELA_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
# The sanitizer suites' product code at -Og, g++'s level for debugging: the
# code stays as written, so every access the sanitizers check is still made,
# and it compiles in half of -O1's time; their suites run as fast. The suites'
# own code (test programs and their fixtures) without optimisation: it is
# instrumented all the same.
suite_opts=(-DVELA_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG"
  -DVELA_TEST_COMPILE_OPTIONS=-O0)

# stage NAME COMMAND...: runs one stage, says how long it took.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name ==="
  "$@"
  echo "stage-time $name: $((SECONDS - start)) s"
}
# tests_ran NAME FILE: says how many tests the CTest output in FILE ran.
tests_ran() {
  echo "stage-tests $1: $(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$2" | tail -n1) tests"
}
# run_suite NAME ctest-options...: runs CTest, says how many tests ran.
run_suite() {
  local name=$1 out=$logs/$1.ctest
  shift
  ctest "$@" | tee "$out"
  tests_ran "$name" "$out"
}
# The number of tests of a label that a build folder holds.
tests_labelled() { ctest --test-dir "$1" -N -L "$2" | sed -n 's/^Total Tests: //p'; }
# The programs that the tests of a label run in a built folder: every program
# of that folder named in a test's command or properties (the names of the
# targets that build them).
label_targets() {
  local dir
  dir=$(cd "$1" && pwd)
  ctest --test-dir "$1" -L "$2" --show-only=json-v1 | grep -oE "$dir/[^\";]+" |
    sort -u | while read -r path; do
    if [[ -f $path && -x $path ]]; then basename "$path"; fi
  done | sort -u
}

release() {
  # Debian's flags but -g (DEB_CXXFLAGS_STRIP, read by dpkg-buildflags): the
  # package's programs are stripped (CPACK_STRIP_FILES), so it holds the same
  # files without it, and at -O3 the debugging information costs as much
  # compile time again as the code.
  DEB_CXXFLAGS_STRIP="-g${DEB_CXXFLAGS_STRIP:+ $DEB_CXXFLAGS_STRIP}" scripts/package.sh deb
  run_suite "Release" --test-dir build-release "${ctest_opts[@]}"
  scripts/test-package.sh deb --no-build
}

asan() {
  scripts/build.sh build-asan -DVELA_SANITIZE=address "${suite_opts[@]}"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0: \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "ASan+UBSan" --test-dir build-asan "${ctest_opts[@]}"
}

tsan() {
  # Only the programs of the threaded tests, as the Release build runs them; the
  # number of threaded tests must then be the same as there.
  local threaded expected found
  mapfile -t threaded < <(label_targets build-release threaded)
  ((${#threaded[@]})) || { echo "test-all: no threaded test in build-release" >&2; return 1; }
  scripts/build.sh build-tsan -DVELA_SANITIZE=thread "${suite_opts[@]}" -- "${threaded[@]}"
  expected=$(tests_labelled build-release threaded)
  found=$(tests_labelled build-tsan threaded)
  if [[ $found != "$expected" ]]; then
    echo "test-all: build-tsan holds $found threaded tests, build-release $expected" >&2
    return 1
  fi
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1: \
    run_suite "TSan" --test-dir build-tsan -L threaded "${ctest_opts[@]}"
}

fuzz() {
  # Each target: its seed corpus, then a fixed number of inputs from a fixed seed.
  CC=clang CXX=clang++ scripts/build.sh build-fuzz -DVELA_FUZZ=ON -DVELA_BUILD_TESTS=OFF \
    -DVELA_BUILD_GUI=OFF "${checked_opts[@]}" -- vela_fuzz_targets
  run_suite "fuzz" --test-dir build-fuzz "${ctest_opts[@]}"
}

windows() {
  # Its GoogleTest programs run each under Wine once with all their cases: the
  # script counts the cases, each as one test.
  scripts/test-windows.sh | tee "$logs/Windows.ctest"
  echo "stage-tests Windows under Wine: $(sed -n 's/^test-windows: \([0-9][0-9]*\) tests ran.*/\1/p' "$logs/Windows.ctest") tests"
}

lane_linux() {
  stage "Release build, its suite, the Debian package" release
  stage "ThreadSanitizer (threaded tests)" tsan
  [[ -x scripts/test-windows.sh ]] || stage "fuzz targets (libFuzzer, ASan+UBSan)" fuzz
}
lane_asan() {
  stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan
}
lane_windows() {
  # The Windows packages are built signed with a throwaway certificate, as
  # scripts/test-package.sh builds them; its windows half verifies the
  # signatures against it.
  scripts/make-test-certificate.sh "$logs/signing"
  export VELA_SIGN_CERT=$logs/signing/sign-cert.pem VELA_SIGN_KEY=$logs/signing/sign-key.pem
  stage "Windows: Release cross build and its tests under Wine" windows
  stage "Windows installer under Wine" scripts/test-package.sh windows --no-build
  # Last in this lane, the shortest: the Release lane, with TSan after it, is
  # the longest.
  stage "fuzz targets (libFuzzer, ASan+UBSan)" fuzz
}

# Each lane in a process group of its own, so that a failure stops its builds.
lanes=(linux asan)
[[ -x scripts/test-windows.sh ]] && lanes+=(windows)
set -m
for lane in "${lanes[@]}"; do
  (set -euo pipefail; "lane_$lane") >"$logs/$lane.log" 2>&1 &
  lane_pids[$lane]=$!
done
set +m
echo "=== lanes started side by side: ${lanes[*]} (each one's output when it ends) ==="

start=$SECONDS
while ((${#lane_pids[@]})); do
  rc=0
  wait -n -p done_pid "${lane_pids[@]}" || rc=$?
  for lane in "${!lane_pids[@]}"; do
    [[ ${lane_pids[$lane]} == "$done_pid" ]] && break
  done
  unset "lane_pids[$lane]"
  echo "=== lane $lane ended after $((SECONDS - start)) s (status $rc) ==="
  cat "$logs/$lane.log"
  if ((rc != 0)); then
    echo "test-all: lane $lane failed" >&2
    exit "$rc"
  fi
done

echo "=== all stages passed in $((SECONDS - start)) s ==="
cat "$logs"/*.log | sed -n 's/^stage-time //p'
echo "tests run:"
cat "$logs"/*.log | sed -n 's/^stage-tests /  /p'
