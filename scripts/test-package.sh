#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and tries each as its users would:
#   - the Release build behind them gave no compiler warning;
#   - the Debian package: lintian reports no error, it holds the expected files,
#     it installs with apt-get (as root), the installed programs work, and
#     removing it leaves nothing behind (it is removed on every way out);
#   - the Windows installer: a silent install under Wine into a fresh prefix,
#     the installed vela-manager-cli.exe works, the uninstaller removes it all.
# scripts/test-package.sh [deb|windows|all] [--no-build]   (default: all; with
# --no-build, the packages that scripts/package.sh already put into dist/)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "test-package: $*" >&2
  exit 1
}
# A signal ends the script through its EXIT trap, which removes what it installed.
trap 'exit 130' INT TERM HUP

what=all
build=1
for arg in "$@"; do
  case $arg in
    deb | windows | all) what=$arg ;;
    --no-build) build=0 ;;
    *) fail "usage: scripts/test-package.sh [deb|windows|all] [--no-build]" ;;
  esac
done
testing() { [[ $what == all || $what == "$1" ]]; }

work=$(mktemp -d)
cleanup_files() { rm -rf "$work"; }
trap cleanup_files EXIT

if ((build)); then
  scripts/package.sh "$what" >"$work/package.log" 2>&1 || {
    tail -n 60 "$work/package.log"
    fail "scripts/package.sh failed"
  }
fi

builds=()
files=()
arch=$(dpkg --print-architecture)
if testing deb; then builds+=(build-release); fi
if testing windows; then builds+=(build-win-release); fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${builds[0]}/CMakeCache.txt")
deb=dist/vela-manager_${version}_${arch}.deb
setup=dist/vela-manager-${version}-win64-setup.exe
zip=dist/vela-manager-${version}-win64.zip
if testing deb; then files+=("$deb"); fi
if testing windows; then files+=("$setup" "$zip"); fi
for f in "${files[@]}" dist/SHA256SUMS; do
  [[ -f $f ]] || fail "$f was not built"
done
for f in "${files[@]}"; do
  grep -qE "^[0-9a-f]{64}  ${f#dist/}\$" dist/SHA256SUMS || fail "SHA256SUMS lacks $f"
done
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the packages"
echo "packages: $(for f in "${files[@]}"; do echo "${f#dist/} $(stat -c %s "$f")"; done | paste -sd' ')"

# Warnings do not stop a user's build, but the code is meant to build without any.
for b in "${builds[@]}"; do
  if grep -E '(^|: )warning:' "$b/build.log"; then
    fail "the Release build in $b gave compiler warnings"
  fi
done

# The report lines of the simulated device that show the whole Detect ran.
check_detect_report() {
  local output=$1
  for line in "Looking for Vela bootloader...Done." "Reading details...Done." \
    $'Dev ID:\tVela bootloader, ORBIS 2014' $'Dev SN:\tA1B2C3' $'HW Ver:\t0.2'; do
    grep -qxF "$line" <<<"${output//$'\r'/}" || fail "the Detect report lacks '$line': $output"
  done
}

installed_deb=0
remove_package() {
  ((installed_deb)) || return 0
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 -y -q purge vela-manager >/dev/null 2>&1 || true
}

if testing deb; then
  echo "=== cmake --install under a prefix udev does not read ==="
  prefix_log=$(cmake --install build-release --prefix "$work/prefix" 2>&1)
  for program in vela-manager vela-manager-cli; do
    [[ -x $work/prefix/bin/$program ]] || fail "cmake --install put no $program into bin/"
  done
  grep -F "udev does not read rules from $work/prefix/lib/udev/rules.d" <<<"$prefix_log" ||
    fail "cmake --install --prefix $work/prefix did not say where the udev rule must go"

  echo "=== lintian $deb ==="
  lintian "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian" || true
  if grep -q '^E:' "$work/lintian"; then
    fail "lintian reports errors"
  fi

  echo "=== contents ==="
  field() { dpkg-deb -f "$deb" "$1"; }
  [[ $(field Package) == vela-manager ]] || fail "package name is '$(field Package)'"
  [[ $(field Version) == "$version" ]] || fail "package version '$(field Version)' is not $version"
  [[ $(field Architecture) == "$arch" ]] || fail "architecture is '$(field Architecture)'"
  for lib in libqt6widgets6 libusb-1.0-0; do
    [[ $(field Depends) == *"$lib"* ]] || fail "Depends lacks $lib: $(field Depends)"
  done
  dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
  expected=(
    /usr/bin/vela-manager
    /usr/bin/vela-manager-cli
    /usr/lib/udev/rules.d/70-vela-bootloader.rules
    /usr/share/applications/org.velamanager.VelaManager.desktop
    /usr/share/icons/hicolor/scalable/apps/vela-manager.svg
    /usr/share/icons/hicolor/48x48/apps/vela-manager.png
    /usr/share/icons/hicolor/128x128/apps/vela-manager.png
    /usr/share/icons/hicolor/256x256/apps/vela-manager.png
    /usr/share/metainfo/org.velamanager.VelaManager.metainfo.xml
    /usr/share/man/man1/vela-manager.1.gz
    /usr/share/man/man1/vela-manager-cli.1.gz
    /usr/share/bash-completion/completions/vela-manager-cli
    /usr/share/doc/vela-manager/copyright
    /usr/share/doc/vela-manager/changelog.gz
    /usr/share/doc/vela-manager/CHANGELOG.md
  )
  for path in "${expected[@]}"; do
    grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
  done
  grep -v '/$' "$work/contents"


  echo "=== install, use and remove $deb ==="
  if [[ $(id -u) -eq 0 ]]; then
    as_root=()
  elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    fail "installing the package needs root (or sudo without a password)"
  fi
  # One package test at a time on a machine, whoever runs it.
  exec 9>"${TMPDIR:-/tmp}/vela-manager-package-test.lock"
  flock 9
  if dpkg-query -W -f='${Status}' vela-manager 2>/dev/null | grep -q 'installed'; then
    fail "vela-manager is already installed here; remove it before the package test"
  fi
  trap 'remove_package; cleanup_files' EXIT
  installed_deb=1

  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 -y -q --no-install-recommends install "./$deb" \
    >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    fail "apt-get could not install $deb"
  }
  dpkg -L vela-manager >"$work/installed"
  echo "installed files:"
  while read -r path; do [[ -d $path ]] || echo "  $path"; done <"$work/installed"

  check_detect_report "$(/usr/bin/vela-manager-cli --simulate detect)"
  for program in vela-manager vela-manager-cli; do
    said=$("/usr/bin/$program" --version) || fail "$program --version failed"
    [[ $said == "$program $version" ]] || fail "$program --version says '$said'"
    page=$(man -w "$program") || fail "man -w does not find $program"
    [[ $page == "/usr/share/man/man1/$program.1.gz" ]] || fail "man -w $program found $page"
  done
  cmp udev/70-vela-bootloader.rules /usr/lib/udev/rules.d/70-vela-bootloader.rules ||
    fail "the installed udev rule differs from udev/70-vela-bootloader.rules"

  remove_package
  if dpkg-query -W -f='${Status}' vela-manager 2>/dev/null | grep -q 'installed'; then
    fail "vela-manager is still installed after purge"
  fi
  left=()
  while read -r path; do
    # Shared folders (/usr/share/man/man1 ...) stay; the package's own go.
    if [[ -e $path && (! -d $path || $path == */vela-manager) ]]; then
      left+=("$path")
    fi
  done <"$work/installed"
  ((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
  echo "removed: nothing of the package is left"
  installed_deb=0
  exec 9>&-
fi

if testing windows; then
  echo "=== Windows installer under Wine ==="
  # shellcheck source=scripts/wine-tools.sh
  source scripts/wine-tools.sh
  export WINEDEBUG=-all
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vela-wine-setup.XXXXXX")
  export WINEPREFIX
  cleanup_wine() {
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  }
  trap 'remove_package; cleanup_wine; cleanup_files' EXIT
  "$wineserver" -p </dev/null >/dev/null 2>&1
  "$wine" wineboot.exe --init </dev/null >/dev/null 2>&1

  # The default folder (Program Files, with its blank): the prefix is fresh.
  folder="$WINEPREFIX/drive_c/Program Files/Vela Manager"
  menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vela Manager"
  uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vela Manager'
  # The last page tells of the driver; its form takes line breaks as the letters \r\n.
  grep -E '^!define MUI_FINISHPAGE_TEXT ".*own kernel driver, which this package does not contain' \
    build-win-release/packages/_CPack_Packages/win64/NSIS/project.nsi >/dev/null ||
    fail "the installer's last page does not say that the device's driver is not included"

  "$wine" "$setup" /S </dev/null || fail "the silent installer failed"
  # Installed again over itself, as an update is: the old one is removed first.
  "$wine" "$setup" /S </dev/null || fail "the silent installer failed over an installed one"
  [[ -f $folder/Uninstall.exe ]] || fail "no uninstaller in the installation folder"
  [[ -d $menu ]] || fail "no Start-menu folder"
  "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "no uninstall entry in the registry"

  # The installer holds the files of the .zip, and the window's entry when the
  # window program is among them.
  (cd "$folder" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort) >"$work/setup-files"
  unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$work/zip-files"
  diff "$work/zip-files" "$work/setup-files" || fail "the installer and the .zip hold different files"
  echo "installed under Wine: $(paste -sd' ' "$work/setup-files")"
  if grep -qx 'bin/vela-manager.exe' "$work/setup-files"; then
    [[ -f "$menu/Vela Manager.lnk" ]] || fail "no Start-menu entry for the window"
    window_version=$("$wine" 'C:\Program Files\Vela Manager\bin\vela-manager.exe' --version </dev/null | tr -d '\r')
    [[ $window_version == "vela-manager $version" ]] || fail "vela-manager.exe --version says '$window_version'"
  fi

  cli='C:\Program Files\Vela Manager\bin\vela-manager-cli.exe'
  check_detect_report "$("$wine" "$cli" --simulate detect </dev/null)"
  cli_version=$("$wine" "$cli" --version </dev/null | tr -d '\r')
  [[ $cli_version == "vela-manager-cli $version" ]] || fail "vela-manager-cli.exe --version says '$cli_version'"

  "$wine" 'C:\Program Files\Vela Manager\Uninstall.exe' /S </dev/null || fail "the silent uninstaller failed"
  # The uninstaller runs on from a copy of itself: give it up to 60 s to finish.
  installed_traces() {
    [[ -e $folder || -e $menu ]] || "$wine" reg query "$uninstall_key" >/dev/null 2>&1
  }
  for ((i = 0; i < 120; i++)); do
    installed_traces || break
    sleep 0.5
  done
  [[ ! -e $folder ]] || fail "the uninstaller left $(find "$folder" | paste -sd' ')"
  [[ ! -e $menu ]] || fail "the uninstaller left the Start-menu folder"
  if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then
    fail "the uninstaller left the registry entry"
  fi
  echo "uninstalled: nothing of the installer is left"
fi
