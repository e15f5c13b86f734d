#!/usr/bin/env bash
# run-fuzzer.sh FUZZER CORPUS SEED RUNS [libFuzzer options...]
# Runs FUZZER over the seed corpus, then RUNS inputs in all (the corpus
# included) mutated from it with the fixed SEED, so a run is repeatable. The
# repository's corpus is only read: what the run finds goes to a scratch folder,
# or to VELA_FUZZ_CORPUS_OUT when set (kept, to carry on from it later).
# SEED 0 picks a fresh seed; RUNS -1 runs until -max_total_time=S or a finding.
# A crash, leak, sanitizer report, broken property or slow input fails it, and
# the input is kept under the build folder's fuzz-artifacts/ to add to CORPUS
# as a regression case.
set -euo pipefail
fuzzer=$1 corpus=$2 seed=$3 runs=$4
shift 4
name=$(basename "$fuzzer")
artifacts="$(dirname "$fuzzer")/fuzz-artifacts/$name"
mkdir -p "$artifacts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Inputs may write files (settings, images): give them a folder of their own,
# in memory where there is one (every settings write ends in fsync).
if [[ -d /dev/shm && -w /dev/shm ]]; then
  files=$(mktemp -d "/dev/shm/$name.XXXXXX")
else
  files="$scratch/files"
  mkdir -p "$files"
fi
trap 'rm -rf "$scratch" "$files"' EXIT
export VELA_FUZZ_SCRATCH="$files"
found="${VELA_FUZZ_CORPUS_OUT:-$scratch/new}"
mkdir -p "$found"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$fuzzer" -seed="$seed" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$found" "$corpus"
