#!/usr/bin/env bash
# Builds the product, then shows the command-line front end on the built-in
# simulated device (no hardware, no display needed): a Detect, then a DSP update
# of a generated 256 KiB image with its progress.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh build
cli=build/cli/vela-manager-cli

run() {
  echo
  echo "\$ vela-manager-cli $*"
  "$cli" "$@"
}

run --simulate detect

# Deterministic image bytes: the same file on every run.
image=build/demo-dsp-image.bin
(yes "Vela demo firmware image, block filler 0123456789" || true) | head -c 262144 >"$image"
echo
echo "Generated $image ($(wc -c <"$image") bytes)"

run --simulate update-dsp "$image"
