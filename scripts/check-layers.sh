#!/usr/bin/env bash
# scripts/check-layers.sh [SOURCE_DIR]: fails when a product file includes a
# header of a layer above or beside its own, when the driver's vocabulary
# (control codes, request blocks) appears outside platform/win32, when a
# system header is included outside platform/ and the front ends' host code, or
# when code above the seam reaches a realisation by a downcast. The build's include paths
# already refuse most such includes; this names the rule and catches the rest.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder: the folders whose headers its files may include (its own first).
declare -A allowed=(
  [platform]="platform"
  [platform/posix]="platform"
  [platform/libusb]="platform/libusb platform"
  [platform/win32]="platform/win32 platform"
  [platform/crypto]="platform/crypto"
  [platform/odbc]="platform"
  [recording]="recording platform/crypto platform"
  [settings]="settings platform"
  [transport]="transport platform"
  [sim]="sim platform bootloader/Requests.h"
  [bootloader]="bootloader transport platform"
  [firmware]="firmware platform/crypto"
  [jobs]="jobs firmware bootloader transport platform/crypto platform"
  [devices]="devices sim transport recording platform bootloader/Requests.h"
  [runlog]="runlog jobs firmware bootloader transport recording platform/crypto platform"
  [records]="records runlog jobs firmware bootloader transport recording platform/crypto platform"
  [station]="station runlog jobs firmware bootloader transport platform/crypto platform"
  [cli]="cli records station runlog devices jobs firmware bootloader transport platform/crypto platform settings"
  [app/common]="app/common station runlog jobs firmware bootloader transport platform settings"
  [app]="app app/common records station runlog devices jobs firmware bootloader transport platform settings"
  [app/qt]="app/qt app/common app/WindowOptions.h app/WindowPolicy.h app/WindowSession.h station runlog devices jobs firmware bootloader transport platform settings"
  [app/win32]="app/win32 app/common app/WindowOptions.h app/WindowPolicy.h app/WindowSession.h station runlog devices jobs firmware bootloader transport platform settings"
)

failures=0
fail() {
  echo "layers: $*" >&2
  failures=$((failures + 1))
}

# The top folders that hold product code: every one the top CMakeLists.txt
# builds, each of which must have a rule.
mapfile -t layers < <(sed -n 's/^add_subdirectory(\([a-z0-9_]*\))$/\1/p' CMakeLists.txt |
                       grep -vx -e tests -e bench)
for layer in "${layers[@]}"; do
  [[ -n "${allowed[$layer]+x}" ]] || fail "$layer/ is built but has no rule here"
done
# Above the seam: everything but platform/; the simulator is a realisation.
above_seam=() above_realisations=()
for layer in "${layers[@]}"; do
  [[ $layer == platform ]] && continue
  above_seam+=("$layer")
  [[ $layer == sim ]] || above_realisations+=("$layer")
done

# The layer a file belongs to: its folder, or the nearest one that has a rule
# (cli/posix belongs to cli).
layer_of() {
  local dir
  dir=$(dirname "$1")
  while [[ -z "${allowed[$dir]+x}" && "$dir" == */* ]]; do dir=$(dirname "$dir"); done
  [[ -n "${allowed[$dir]+x}" ]] && echo "$dir"
}

may_include() {
  local layer=$1 header=$2 entry
  for entry in ${allowed[$layer]}; do
    if [[ "$entry" == *.h ]]; then
      [[ "$header" == "$entry" ]] && return 0
    elif [[ "$(dirname "$header")" == "$entry" ]]; then
      return 0
    fi
  done
  return 1
}

while IFS= read -r file; do
  layer=$(layer_of "$file") || continue
  while IFS= read -r header; do
    may_include "$layer" "$header" && continue
    fail "$file ($layer/) includes $header"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "${layers[@]}" -name '*.h' -o -name '*.cpp' 2>/dev/null | sort)

# The benchmarks stand above every layer, as the tests do; of the tests' code
# they take the shared helpers (tests/support/) and, by name, the fixtures that
# stand in for a bus or a view.
bench_allowed="bench tests/support tests/platform/libusb/EmulatedUsbBus.h
  tests/station/RecordingStationView.h"
for layer in "${layers[@]}"; do
  for sub in "$layer" $(find "$layer" -mindepth 1 -type d 2>/dev/null); do
    bench_allowed+=" $sub"
  done
done
allowed[bench]=$bench_allowed
while IFS= read -r file; do
  while IFS= read -r header; do
    [[ $header == */* ]] || continue  # the toolkits' and libraries' own
    may_include bench "$header" && continue
    fail "$file (bench/) includes $header"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find bench -name '*.h' -o -name '*.cpp' 2>/dev/null | sort)

# The driver's control codes and request blocks belong to platform/win32 alone.
while IFS= read -r hit; do
  fail "driver vocabulary outside platform/win32: $hit"
done < <(grep -rnE 'Ioctl[A-Z]|RequestBlock|ControlCodes\.h' --include='*.h' --include='*.cpp' \
           "${layers[@]}" 2>/dev/null |
         grep -v '^platform/win32/' || true)

# The system's own interfaces (Win32, POSIX, libusb, libudev, sd-bus, ODBC) belong to
# the realisations under platform/ and to a front end's host code, kept in its
# posix/ or win32/ folder or in a file named for its system.
while IFS= read -r hit; do
  file=${hit%%:*}
  [[ $file == */posix/* || $file == */win32/* || $file == *Posix.cpp || $file == *Win32.cpp ]] &&
    continue
  fail "system header outside platform/ and the hosts: $hit"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(windows|winioctl|setupapi|shlobj|io|libusb[^>]*|libudev|systemd/[^>]*|sql|sqlext|sqltypes|unistd|fcntl|dirent|poll|signal|sys/[^>]*)\.h>' \
           --include='*.h' --include='*.cpp' "${above_seam[@]}" 2>/dev/null || true)

# Above the seam nothing tells realisations apart.
while IFS= read -r hit; do
  fail "downcast above the seam: $hit"
done < <(grep -rn 'dynamic_cast' --include='*.h' --include='*.cpp' \
           "${above_realisations[@]}" 2>/dev/null || true)

if ((failures > 0)); then
  echo "layers: $failures violation(s)" >&2
  exit 1
fi
echo "layers: every include goes downward"
