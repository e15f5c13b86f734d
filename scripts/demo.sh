#!/usr/bin/env bash
# Builds the product and runs the window program (until the jobs exist).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
exec build/app/vela-manager "$@"
