#!/usr/bin/env bash
# production-recipe-check.sh CLI README: runs the README's production-line line
# (list --paths | xargs ... --device {} update-dsp fw.bin) exactly as written,
# on two simulated devices: "vela-manager-cli" on the PATH is the program with
# --simulate, VELA_SIM_DEVICES=2. Each device is updated once, by its path
# (backslashes and all), and runs.log holds both runs, succeeded.
set -euo pipefail
cli=$(realpath "$1")
readme=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
recipe=$(grep -m1 '^\$ vela-manager-cli list --paths | xargs' "$readme" | sed 's/^\$ //')
[[ -n $recipe ]] || { echo "FAILED: no production-line recipe in the README"; exit 1; }
echo "recipe: $recipe"
mkdir bin
printf '#!/bin/sh\nexec "%s" --simulate "$@"\n' "$cli" >bin/vela-manager-cli
chmod +x bin/vela-manager-cli
head -c 2048 /dev/urandom >fw.bin
PATH="$work/bin:$PATH" VELA_SIM_DEVICES=2 bash -c "$recipe" >out.txt 2>&1 ||
  { echo "FAILED: the recipe failed:"; cat out.txt; exit 1; }
ends=$(grep -c '"record":"end"' runs.log || true)
[[ $ends == 2 ]] || { echo "FAILED: $ends end records, want 2"; cat runs.log; exit 1; }
for path in '\\\\?\\sim#vela#0' '\\\\?\\sim#vela#1'; do
  grep '"record":"end"' runs.log | grep -F "\"path\":\"$path\"" |
    grep -q '"outcome":"succeeded","exit_status":0' ||
    { echo "FAILED: no successful run on $path"; cat runs.log; exit 1; }
done
echo "the recipe updated both devices"
