#!/usr/bin/env bash
# scripts/build.sh DIR [cmake options...]: configure and build one build folder.
# VELA_WERROR=ON in the environment makes warnings errors (the test command sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DVELA_WERROR="${VELA_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
