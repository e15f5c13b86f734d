#!/usr/bin/env bash
# The two set-up commands of the README:
#   scripts/setup.sh demo   install, build, run the demo on the simulated device
#   scripts/setup.sh test   install, build, run every test (Release, ASan+UBSan, TSan, fuzz,
#                           Windows under Wine, the packages)
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/install-deps.sh"

case "${1:-}" in
  demo) exec scripts/demo.sh ;;
  test) exec scripts/test-all.sh ;;
  *)
    echo "usage: scripts/setup.sh demo|test" >&2
    exit 2
    ;;
esac
