#!/usr/bin/env bash
# A Windows program's resources read back from the built file with icoutils:
# the icon in the sizes the .ico holds, the version resource's fixed version and
# its texts (product, description, company, version), the manifest.
#   windows-resources-test.sh PROGRAM.exe NAME DESCRIPTION VERSION [setup]
# With "setup" the file is the installer or the uninstaller it wrote: the same
# icon and version texts but its own file name, and a manifest that asks for
# an administrator's rights.
set -uo pipefail
program=$1
name=$2
description=$3
version=$4
kind=${5:-program}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The icon group, as an .ico, and the images in it.
if wrestool -x --type=14 "$program" >"$work/icon.ico" 2>/dev/null && [[ -s $work/icon.ico ]]; then
  sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -n | paste -sd' ')
  echo "icon: $sizes"
  for size in 16x16 32x32 48x48 256x256; do
    grep -qw "$size" <<<"$sizes" || fail "the icon has no $size image ($sizes)"
  done
  icotool -x -o "$work" "$work/icon.ico" || fail "icotool cannot take the images out of the icon"
else
  fail "$program carries no icon"
fi

# VS_VERSIONINFO: the fixed part (its signature, then the file and the product
# version as major.minor and patch.build, each half little-endian), then the
# texts in UTF-16.
if ! wrestool -x --raw --type=16 "$program" >"$work/version.bin" 2>/dev/null || [[ ! -s $work/version.bin ]]; then
  fail "$program carries no version resource"
else
  IFS=. read -r major minor patch <<<"$version"
  le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
  ms=$(le32 $(((major << 16) | minor)))
  ls=$(le32 $(((${patch:-0} << 16))))
  hex=$(od -An -tx1 -v "$work/version.bin" | tr -d ' \n')
  # (The structure's own version word is not looked at: makensis writes 0.)
  grep -qE "bd04effe[0-9a-f]{8}${ms}${ls}${ms}${ls}" <<<"$hex" ||
    fail "the fixed version is not $version.0 (file and product)"
  # Each key is a line after the binary words of its header; its value the next line.
  iconv -f UTF-16LE -t UTF-8 -c <"$work/version.bin" | tr '\0' '\n' | LC_ALL=C tr -cd '[:print:]\n' |
    grep -v '^[[:space:]]*$' >"$work/texts"
  value() {
    awk -v key="$1" 'found { print; exit } length($0) >= length(key) && substr($0, length($0) - length(key) + 1) == key { found = 1 }' "$work/texts"
  }
  check() {
    local got
    got=$(value "$1")
    echo "$1: $got"
    [[ $got == "$2" ]] || fail "$1 is '$got', not '$2'"
  }
  check ProductName "Vela Manager"
  check FileDescription "$description"
  check CompanyName "The Vela Manager developers"
  check FileVersion "$version"
  check ProductVersion "$version"
  [[ $kind == setup ]] || check OriginalFilename "$name.exe"
fi

# The manifest runs the program as its user (no redirection of its writes),
# the installer as an administrator (it writes into Program Files).
if ! wrestool -x --raw --type=24 "$program" >"$work/manifest.xml" 2>/dev/null || [[ ! -s $work/manifest.xml ]]; then
  fail "$program carries no manifest"
elif [[ $kind == setup ]]; then
  grep -q 'requestedExecutionLevel level="requireAdministrator"' "$work/manifest.xml" ||
    fail "the manifest does not ask for an administrator's rights"
else
  grep -q 'requestedExecutionLevel level="asInvoker"' "$work/manifest.xml" ||
    fail "the manifest does not ask to run as the invoking user"
  # High DPI: not DPI-aware, so the form keeps its 96-dpi layout, with GDI
  # scaling, so that Windows draws its text and controls sharp, not stretched.
  tr -d '\n' <"$work/manifest.xml" | grep -q '<dpiAware[^>]*>false</dpiAware>' ||
    fail "the manifest does not declare the program DPI-unaware"
  tr -d '\n' <"$work/manifest.xml" | grep -q '<gdiScaling[^>]*>true</gdiScaling>' ||
    fail "the manifest does not ask for GDI scaling"
fi

((failures == 0)) && echo "ok: $program carries its icon, version and manifest"
((failures == 0))
