#!/usr/bin/env bash
# production-recipe-check.sh CLI README: runs the README's production-line line
# (list --paths, then xargs ... --device {} update-dsp fw.bin) exactly as
# written, with "vela-manager-cli" on the PATH standing for the program, and
# checks its exit status each time:
#   two simulated devices (--simulate, VELA_SIM_DEVICES=2): each updated once,
#     by its path (backslashes and all), runs.log holds both runs, succeeded,
#     and the shared output is made of whole lines only; status 0;
#   the same with an image too large for the simulated flash: both fail, the
#     status is not 0;
#   no device at all (the real device layer, skipped where a bootloader device
#     is attached, which the recipe would flash): nothing flashed, no record,
#     the status is not 0.
set -euo pipefail
cli=$(realpath "$1")
readme=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
recipe=$(grep -m1 -E '^\$ .*list --paths.*\| *xargs ' "$readme" | sed 's/^\$ //')
[[ -n $recipe ]] || { echo "FAILED: no production-line recipe in the README"; exit 1; }
echo "recipe: $recipe"
mkdir simulated real
printf '#!/bin/sh\nexec "%s" --simulate "$@"\n' "$cli" >simulated/vela-manager-cli
printf '#!/bin/sh\nexec "%s" "$@"\n' "$cli" >real/vela-manager-cli
chmod +x simulated/vela-manager-cli real/vela-manager-cli

# Runs the recipe in a folder of its own with the program in bin; the status.
run() {
  local bin=$1 folder=$2 image_size=$3
  mkdir "$folder"
  head -c "$image_size" /dev/urandom >"$folder/fw.bin"
  local status=0
  (cd "$folder" && PATH="$work/$bin:$PATH" VELA_SIM_DEVICES=2 bash -c "$recipe" >out.txt 2>&1) ||
    status=$?
  echo "$folder: exit status $status"
  return "$status"
}
# How many records of the kind (start, end) the folder's runs.log holds.
records() {
  if [[ -f $1/runs.log ]]; then grep -c "\"record\":\"$2\"" "$1/runs.log" || true; else echo 0; fi
}

# Two devices: both updated, status 0.
run simulated two 2048 || { echo "FAILED: the recipe failed:"; cat two/out.txt; exit 1; }
ends=$(records two end)
[[ $ends == 2 ]] || { echo "FAILED: $ends end records, want 2"; cat two/runs.log; exit 1; }
for path in '\\\\?\\sim#vela#0' '\\\\?\\sim#vela#1'; do
  grep '"record":"end"' two/runs.log | grep -F "\"path\":\"$path\"" |
    grep -q '"outcome":"succeeded","exit_status":0' ||
    { echo "FAILED: no successful run on $path"; cat two/runs.log; exit 1; }
done
# Both runs write the same log into one file: whole lines, each line twice.
torn=$(sort two/out.txt | uniq -c | awk '$1 != 2' || true)
[[ -z $torn ]] || { echo "FAILED: lines that are not each run's whole lines:"; echo "$torn"; exit 1; }
grep -qx 'Write firmware...Done.' two/out.txt || { echo "FAILED: no write line"; cat two/out.txt; exit 1; }

# Two devices, an image larger than their flash: nothing passes, status not 0.
if run simulated too-large $((1024 * 1024 + 512)); then
  echo "FAILED: exit status 0 though no update succeeded"
  cat too-large/out.txt
  exit 1
fi
[[ $(grep -c 'Write firmware...Error!' too-large/out.txt) == 2 ]] ||
  { echo "FAILED: not both updates failed"; cat too-large/out.txt; exit 1; }

# No device: nothing flashed, no record, status not 0. Never on a machine with
# a bootloader device attached: the recipe would write into it.
if [[ -n $("$cli" list --paths 2>/dev/null || true) ]]; then
  echo "a bootloader device is attached: the no-device case is left out"
else
  if run real none 2048; then
    echo "FAILED: exit status 0 with no device attached"
    cat none/out.txt
    exit 1
  fi
  [[ $(records none start) == 0 ]] || { echo "FAILED: a run was started"; cat none/runs.log; exit 1; }
fi
echo "the recipe updated both devices and its status said when nothing was flashed"
