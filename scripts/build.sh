#!/usr/bin/env bash
# scripts/build.sh DIR [cmake options...] [-- target...]: configure and build one
# build folder (only the targets named after --, when any are).
# VELA_WERROR=ON in the environment makes warnings errors (the test command sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
options=()
while (($#)) && [[ $1 != -- ]]; do
  options+=("$1")
  shift
done
(($#)) && shift
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DVELA_WERROR="${VELA_WERROR:-OFF}" "${options[@]}" >/dev/null
cmake --build "$dir" -j"${VELA_JOBS:-$(nproc)}" "${targets[@]}"
