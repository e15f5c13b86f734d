#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and tries each as its users would:
#   - the Release build behind them gave no compiler warning;
#   - the Debian package: lintian reports no error, it holds the expected files,
#     it installs with apt-get (as root), the installed programs work, and
#     removing it leaves nothing behind (it is removed on every way out);
#   - signing is refused, before anything is built and with dist/ left as it
#     was, for an expired certificate, one not yet valid, one not made for code
#     signing and a key that is not the certificate's;
#   - the Windows packages, signed with a throwaway certificate: every program,
#     DLL, the installer and the uninstaller carry a signature osslsigncode
#     verifies; the installer and the uninstaller carry the version resource;
#   - the Windows installer: a silent install under Wine into a fresh prefix,
#     the same bytes installed as the .zip holds, the Apps and Features entry's
#     values, the installed vela-manager-cli.exe works, the installed window
#     started as its Start-menu entry starts it shows its own icon, keeps its
#     place in the user's profile and writes nothing into the installation
#     folder; while it runs, neither the uninstaller nor the installer changes
#     anything (exit status 2 where a status is returned); closed, the
#     uninstaller removes everything the installer made but the user's settings
#     (and nothing lands in the machine's menus);
#   - a timestamp server that gives no timestamp stops the signing run, said in
#     one line, with dist/ left as it was;
#   - without a certificate the Windows packages are built unsigned.
# scripts/test-package.sh [deb|windows|all] [--no-build]   (default: all)
# With --no-build the packages tried are those scripts/package.sh already put
# into dist/; the Windows ones must then have been signed with the certificate
# and key in VELA_SIGN_CERT and VELA_SIGN_KEY (scripts/make-test-certificate.sh
# makes a pair), which the signatures are verified against. The unsigned build
# of the Windows packages is made in either case.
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

if testing windows; then
  echo "=== signing refused with an unusable certificate ==="
  # The Windows packages dist/ holds, by name, size and time, and their lines
  # in SHA256SUMS: a refused run changes none of them. (Read under
  # scripts/package.sh's lock: the Debian package may be published meanwhile.)
  dist_state() {
    [[ -d dist ]] || return 0
    (
      flock -s 8
      cd dist && find . -maxdepth 1 -type f \( -name '*.exe' -o -name '*.zip' \) -printf '%p %s %T@\n' | sort
      if [[ -f SHA256SUMS ]]; then grep -v '\.deb$' SHA256SUMS || true; fi
    ) 8>dist/.lock
  }
  for kind in code-signing expired not-yet-valid server-auth; do
    scripts/make-test-certificate.sh "$work/$kind" "$kind" || fail "no $kind test certificate"
  done
  openssl genpkey -algorithm RSA -out "$work/other-key.pem" 2>/dev/null || fail "no second key"
  refusals=(
    "expired|$work/expired/sign-cert.pem|$work/expired/sign-key.pem|expired on"
    "not-yet-valid|$work/not-yet-valid/sign-cert.pem|$work/not-yet-valid/sign-key.pem|is not valid before"
    "server-auth|$work/server-auth/sign-cert.pem|$work/server-auth/sign-key.pem|is not made for code signing (extended key usage: TLS Web Server Authentication)"
    "another key|$work/code-signing/sign-cert.pem|$work/other-key.pem|is not the key of the certificate"
  )
  before=$(dist_state)
  for refusal in "${refusals[@]}"; do
    IFS='|' read -r name cert key said <<<"$refusal"
    status=0
    VELA_SIGN_CERT=$cert VELA_SIGN_KEY=$key scripts/package.sh windows >"$work/refused.out" 2>"$work/refused.err" ||
      status=$?
    ((status == 2)) || fail "signing with $name: exit status $status, not 2"
    [[ ! -s $work/refused.out && $(wc -l <"$work/refused.err") -eq 1 ]] ||
      fail "signing with $name: not one line: $(cat "$work/refused.out" "$work/refused.err")"
    grep -qF "$said" "$work/refused.err" || fail "signing with $name says: $(cat "$work/refused.err")"
    [[ $(dist_state) == "$before" ]] || fail "signing with $name changed dist/"
    echo "$name: $(cat "$work/refused.err")"
  done
fi

if ((build)); then
  # A throwaway code-signing certificate: the packages are built signed.
  scripts/make-test-certificate.sh "$work" || fail "no test certificate"
  VELA_SIGN_CERT=$work/sign-cert.pem VELA_SIGN_KEY=$work/sign-key.pem \
    scripts/package.sh "$what" >"$work/package.log" 2>&1 || {
    tail -n 60 "$work/package.log"
    fail "scripts/package.sh failed"
  }
  sign_cert=$work/sign-cert.pem
  sign_key=$work/sign-key.pem
elif testing windows; then
  [[ -n ${VELA_SIGN_CERT:-} && -r ${VELA_SIGN_CERT:-} ]] ||
    fail "--no-build windows: VELA_SIGN_CERT must name the certificate the packages were signed with"
  sign_cert=$(realpath "$VELA_SIGN_CERT")
  [[ -n ${VELA_SIGN_KEY:-} && -r ${VELA_SIGN_KEY:-} ]] ||
    fail "--no-build windows: VELA_SIGN_KEY must name the certificate's key"
  sign_key=$(realpath "$VELA_SIGN_KEY")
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
# Under scripts/package.sh's lock: the other kind of package may be being
# published beside this test.
(flock -s 8 && cd dist && sha256sum --quiet -c SHA256SUMS) 8>dist/.lock ||
  fail "SHA256SUMS does not match the packages"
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
  [[ $(field Recommends) == *odbc-postgresql* ]] || fail "Recommends lacks odbc-postgresql"
  for lib in libqt6widgets6 libusb-1.0-0 libodbc2; do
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
    /usr/share/vela-manager/keys/README.txt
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
  # A firmware package made with a key from Debian's minisign, packed and then
  # verified and flashed by the installed program.
  minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
  head -c 5000 /dev/urandom >"$work/dsp.bin"
  /usr/bin/vela-manager-cli pack --out "$work/fw.vfw" --device-id "Vela bootloader, ORBIS 2014" \
    --hw 0.2 --dsp "$work/dsp.bin" --dsp-version "1.2.3.9 r" --key "$work/release.key" >/dev/null ||
    fail "the installed vela-manager-cli could not pack"
  /usr/bin/vela-manager-cli --trusted-key "$work/release.pub" inspect "$work/fw.vfw" >/dev/null ||
    fail "the installed vela-manager-cli does not verify its own package"
  /usr/bin/vela-manager-cli --quiet --simulate --trusted-key "$work/release.pub" update-dsp "$work/fw.vfw" \
    >/dev/null || fail "the installed vela-manager-cli does not update from a package"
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
  # An Authenticode signature that osslsigncode verifies against the test certificate.
  check_signed() {
    osslsigncode verify -in "$1" -CAfile "$sign_cert" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "$2 carries no valid signature"; }
    grep -q '^Signature verification: ok' "$work/verify.log" || fail "$2: the signature does not verify"
  }
  echo "=== signatures ==="
  check_signed "$setup" "the installer"
  mkdir "$work/zip"
  unzip -q "$zip" -d "$work/zip"
  signed_programs=0
  while IFS= read -r -d '' program; do
    check_signed "$program" "${program#"$work/zip/"}"
    signed_programs=$((signed_programs + 1))
  done < <(find "$work/zip" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  ((signed_programs >= 4)) || fail "the .zip holds $signed_programs programs and DLLs"
  echo "signed and verified: $(basename "$setup") and $signed_programs programs and DLLs in $(basename "$zip")"
  # Stripped, the programs and the DLLs (Debian's carry their symbols).
  while IFS= read -r -d '' binary; do
    if grep -q '\.debug_' <<<"$(x86_64-w64-mingw32-objdump -h "$binary")"; then
      fail "${binary#"$work/zip/"} is not stripped"
    fi
  done < <(find "$work/zip" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  setup_resources() {
    tests/packaging/windows-resources-test.sh "$1" "$2" "Vela Manager setup" "$version" setup \
      >"$work/resources.log" || { cat "$work/resources.log"; fail "$2: its resources are not right"; }
    tail -n1 "$work/resources.log"
  }
  setup_resources "$setup" "the installer"

  echo "=== Windows installer under Wine ==="
  # shellcheck source=scripts/wine-tools.sh
  source scripts/wine-tools.sh
  export WINEDEBUG=-all
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/vela-wine-setup.XXXXXX")
  export WINEPREFIX
  xvfb_pid=
  jwm_pid=
  cleanup_wine() {
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    [[ -n $jwm_pid ]] && kill "$jwm_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$WINEPREFIX"
  }
  trap 'remove_package; cleanup_wine; cleanup_files' EXIT
  # The installed window is used as a user would: a display with a window manager,
  # there before the Wine server.
  start_virtual_display || fail "no virtual display"
  jwm </dev/null >/dev/null 2>&1 &
  jwm_pid=$!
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
  # The same bytes: one SHA-256 names a program whichever package it came from.
  while read -r file; do
    cmp -s "$folder/$file" "$work/zip/"*/"$file" || fail "the installer's $file differs from the .zip's"
  done <"$work/setup-files"
  echo "installed under Wine, the same bytes as in the .zip: $(paste -sd' ' "$work/setup-files")"
  setup_resources "$folder/Uninstall.exe" "the uninstaller"
  # The Apps and Features entry, as Windows reads it.
  "$wine" reg query "$uninstall_key" </dev/null | tr -d '\r' >"$work/entry"
  entry_value() { sed -n "s/^ *$1 *\(REG_[A-Z]*\) *\(.*\)$/\1 \2/p" "$work/entry"; }
  for expected in "NoModify|REG_DWORD 0x1" "NoRepair|REG_DWORD 0x1" \
    "InstallLocation|REG_SZ C:\\Program Files\\Vela Manager" \
    "QuietUninstallString|REG_SZ \"C:\\Program Files\\Vela Manager\\Uninstall.exe\" /S"; do
    [[ $(entry_value "${expected%%|*}") == "${expected#*|}" ]] ||
      fail "the uninstall entry's ${expected%%|*} is '$(entry_value "${expected%%|*}")', not '${expected#*|}'"
  done
  # In KiB: about what the folder holds.
  read -r type size <<<"$(entry_value EstimatedSize)"
  folder_kib=$(du -sk "$folder" | cut -f1)
  [[ $type == REG_DWORD ]] && ((size > folder_kib / 2 && size < folder_kib * 2)) ||
    fail "the uninstall entry's EstimatedSize is '$type $size' for a folder of $folder_kib KiB"
  echo "uninstall entry: $(grep -E 'NoModify|NoRepair|InstallLocation|QuietUninstall|EstimatedSize' "$work/entry" | tr -s ' ' | paste -sd';')"
  if grep -qx 'bin/vela-manager.exe' "$work/setup-files"; then
    [[ -f "$menu/Vela Manager.lnk" ]] || fail "no Start-menu entry for the window"
    window_version=$("$wine" 'C:\Program Files\Vela Manager\bin\vela-manager.exe' --version </dev/null | tr -d '\r')
    [[ $window_version == "vela-manager $version" ]] || fail "vela-manager.exe --version says '$window_version'"
  fi

  for program in "$folder"/bin/*.exe "$folder/Uninstall.exe"; do
    check_signed "$program" "the installed ${program#"$folder/"}"
  done

  cli='C:\Program Files\Vela Manager\bin\vela-manager-cli.exe'
  check_detect_report "$("$wine" "$cli" --simulate detect </dev/null)"
  if [[ ! -f $work/fw.vfw ]]; then
    # The Windows half alone: the firmware package is made here, with a key from
    # Debian's minisign, packed by the installed Windows program (in the whole
    # test, the Debian half's package, packed by the Linux program, is used).
    minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
    head -c 5000 /dev/urandom >"$work/dsp.bin"
    "$wine" "$cli" pack --out "Z:$work/fw.vfw" --device-id "Vela bootloader, ORBIS 2014" \
      --hw 0.2 --dsp "Z:$work/dsp.bin" --dsp-version "1.2.3.9 r" --key "Z:$work/release.key" \
      </dev/null >/dev/null || fail "the installed vela-manager-cli.exe could not pack"
  fi
  # The installed programs find the crypto library's DLLs beside them.
  "$wine" "$cli" --trusted-key "Z:$work/release.pub" inspect "Z:$work/fw.vfw" </dev/null >/dev/null ||
    fail "the installed vela-manager-cli.exe does not verify a package"
  "$wine" "$cli" --quiet --simulate --trusted-key "Z:$work/release.pub" update-dsp "Z:$work/fw.vfw" \
    </dev/null >/dev/null || fail "the installed vela-manager-cli.exe does not update from a package"
  cli_version=$("$wine" "$cli" --version </dev/null | tr -d '\r')
  [[ $cli_version == "vela-manager-cli $version" ]] || fail "vela-manager-cli.exe --version says '$cli_version'"

  # The window as its Start-menu entry starts it: in the installation folder.
  # Started, moved, closed; started again, it comes back where it was left.
  window='C:\Program Files\Vela Manager\bin\vela-manager.exe'
  profile_ini=$(find "$WINEPREFIX/drive_c/users" -maxdepth 1 -mindepth 1 -type d ! -name Public | head -n1)
  profile_ini="$profile_ini/AppData/Roaming/Vela Manager/VelaManager.ini"
  list_folder() { (cd "$folder" && find . | sort); }
  window_corner() {
    local id=$1
    echo "$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left X: *//p')" \
      "$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left Y: *//p')"
  }
  # run_installed_window [X Y]: starts the window through its Start-menu entry
  # (which starts it in the installation folder), moves it to X,Y on the screen
  # when given, closes it with its Close button; prints where its client area was
  # when it had come up, and where after the move.
  run_installed_window() {
    local pid id corner moved
    "$wine" start /wait /unix "$menu/Vela Manager.lnk" </dev/null >"$work/window.log" 2>&1 &
    pid=$!
    id=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vela Manager V 0.3$' | head -n1)
    [[ -n $id ]] || fail "the installed window did not show"
    # Its first activation reads the settings and moves it.
    xdotool windowactivate --sync "$id"
    sleep 1
    corner=$(window_corner "$id")
    moved=$corner
    if (($# == 2)); then
      xdotool windowmove "$id" "$1" "$2"
      sleep 1
      moved=$(window_corner "$id")
    fi
    xdotool mousemove --window "$id" 517 267 click 1 # "Close"
    # start.exe does not wait for a program it starts through a shortcut; the
    # window goes once its position is saved.
    for _ in $(seq 100); do
      xdotool search --onlyvisible --name '^Vela Manager V 0.3$' >/dev/null 2>&1 || break
      sleep 0.1
    done
    xdotool search --onlyvisible --name '^Vela Manager V 0.3$' >/dev/null 2>&1 &&
      fail "the installed window is still there after Close"
    wait "$pid" || fail "starting the window through its Start-menu entry failed with status $?"
    echo "$corner $moved"
  }
  if grep -qx 'bin/vela-manager.exe' "$work/setup-files"; then
    echo "=== the installed window keeps its place in the profile ==="
    list_folder >"$work/folder-before"
    first=$(run_installed_window 230 170)
    [[ -f $profile_ini ]] || fail "no VelaManager.ini in the profile ($profile_ini)"
    echo "first start at, and moved to: $first; $(tr -d '\r' <"$profile_ini" | paste -sd' ')"
    list_folder | diff "$work/folder-before" - || fail "the window wrote into the installation folder"
    second=$(run_installed_window)
    echo "second start at $second"
    read -r _ _ x1 y1 <<<"$first"
    read -r x2 y2 _ _ <<<"$second"
    # The second start comes up where the first was moved to.
    ((x2 == x1 && y2 == y1)) || fail "the second start is at $x2,$y2, not where the first was left: $x1,$y1"
    list_folder | diff "$work/folder-before" - || fail "the window wrote into the installation folder"
  fi

  if grep -qx 'bin/vela-manager.exe' "$work/setup-files"; then
    echo "=== while the window runs, nothing is uninstalled or installed over it ==="
    "$wine" start /unix "$menu/Vela Manager.lnk" </dev/null >"$work/running.log" 2>&1
    running_id=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vela Manager V 0.3$' | head -n1)
    [[ -n $running_id ]] || fail "the installed window did not show"
    list_folder >"$work/folder-running"
    unchanged() {
      list_folder | diff "$work/folder-running" - || fail "$1 changed the installation folder while the window ran"
      [[ -d $menu ]] || fail "$1 removed the Start-menu folder while the window ran"
      "$wine" reg query "$uninstall_key" </dev/null >/dev/null 2>&1 ||
        fail "$1 removed the uninstall entry while the window ran"
      echo "$1: refused, nothing changed"
    }
    # As Apps and Features runs it (its QuietUninstallString): the uninstaller
    # hands over to a copy of itself in the temporary folder and returns at
    # once, so the copy is given time to finish.
    "$wine" 'C:\Program Files\Vela Manager\Uninstall.exe' /S </dev/null || fail "the silent uninstaller failed to start"
    sleep 10
    unchanged "the silent uninstaller"
    # As that copy runs, in place, where its exit status is the outcome
    # (through cmd.exe: the folder after _?= is the rest of the line, unquoted).
    cp "$folder/Uninstall.exe" "$work/uninstall-copy.exe"
    printf '@"%s" /S _?=C:\\Program Files\\Vela Manager\r\n@exit /b %%ERRORLEVEL%%\r\n' \
      "Z:${work//\//\\}\\uninstall-copy.exe" >"$work/uninstall.bat"
    status=0
    "$wine" cmd /c "Z:${work//\//\\}\\uninstall.bat" </dev/null >/dev/null 2>&1 || status=$?
    ((status == 2)) || fail "the uninstaller run in place while the window ran: exit status $status, not 2"
    unchanged "the uninstaller run in place (exit status 2)"
    status=0
    "$wine" "$setup" /S </dev/null || status=$?
    ((status == 2)) || fail "the silent installer over the running window: exit status $status, not 2"
    unchanged "the silent installer (exit status 2)"
    # Interactively, the uninstaller asks to close the window (Retry / Cancel):
    # Retry while it still runs asks again, Cancel ends it with nothing changed.
    # (NSIS ends the caption with a blank.)
    uninstaller_windows() { xdotool search --onlyvisible --name '^Vela Manager Uninstall ?$' 2>/dev/null; }
    # A key pressed as the user does, into the window brought to the front.
    press() {
      xdotool windowactivate "$1" 2>/dev/null || true
      sleep 0.5
      xdotool key "$2"
    }
    "$wine" 'C:\Program Files\Vela Manager\Uninstall.exe' </dev/null >/dev/null 2>&1
    timeout 60 xdotool search --sync --onlyvisible --name '^Vela Manager Uninstall ?$' >/dev/null || true
    # The first window Wine maps may be replaced as the page comes up.
    sleep 2
    page=$(uninstaller_windows | head -n1)
    [[ -n $page ]] || fail "the interactive uninstaller did not show"
    press "$page" Return # "Uninstall" on its first page
    question() {
      local id
      for _ in $(seq 300); do
        id=$(uninstaller_windows | grep -vx "$page" | head -n1)
        [[ -n $id ]] && { echo "$id"; return 0; }
        sleep 0.1
      done
      return 1
    }
    box=$(question) || fail "the interactive uninstaller did not ask to close the running window"
    press "$box" Return # "Retry", the window still open
    sleep 2
    asked=$box
    box=$(question) || fail "Retry with the window still open did not ask again"
    [[ $box != "$asked" ]] || fail "Retry did not close the question (or was not pressed)"
    press "$box" Escape # "Cancel"
    for _ in $(seq 300); do
      [[ -z $(uninstaller_windows) ]] && break
      sleep 0.1
    done
    [[ -z $(uninstaller_windows) ]] || fail "the interactive uninstaller did not end on Cancel"
    unchanged "the interactive uninstaller, asked to close the window and cancelled"
    xdotool windowactivate --sync "$running_id"
    xdotool mousemove --window "$running_id" 517 267 click 1 # "Close"
    for _ in $(seq 100); do
      xdotool search --onlyvisible --name '^Vela Manager V 0.3$' >/dev/null 2>&1 || break
      sleep 0.1
    done
    xdotool search --onlyvisible --name '^Vela Manager V 0.3$' >/dev/null 2>&1 &&
      fail "the installed window is still there after Close"
  fi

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
  vendor_key='HKLM\Software\The Vela Manager developers'
  if "$wine" reg query "$vendor_key" >/dev/null 2>&1; then
    fail "the uninstaller left $vendor_key"
  fi
  if grep -qx 'bin/vela-manager.exe' "$work/setup-files"; then
    # The user's own settings stay, as Windows programs leave them.
    [[ -f $profile_ini ]] || fail "the uninstaller removed the user's settings file"
  fi
  traces=$(wine_menu_traces "$WINEPREFIX")
  [[ -z $traces ]] || fail "menu entries in the home folder point into the test's prefix: $traces"
  echo "uninstalled: nothing of the installer is left"

  echo "=== a timestamp server that gives no timestamp ==="
  # Nothing listens on the discard port: the signing fails there, after the
  # build, and says so in one line; dist/ keeps the last run's packages.
  before=$(dist_state)
  status=0
  VELA_SIGN_CERT=$sign_cert VELA_SIGN_KEY=$sign_key \
    VELA_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/ scripts/package.sh windows \
    >"$work/timestamp.out" 2>"$work/timestamp.err" || status=$?
  ((status != 0)) || fail "signing with an unreachable timestamp server succeeded"
  [[ $(wc -l <"$work/timestamp.err") -eq 1 ]] && grep -q 'the timestamp server http://127.0.0.1:9/ gave no timestamp' "$work/timestamp.err" ||
    fail "an unreachable timestamp server is not said in one line: $(cat "$work/timestamp.err")"
  [[ $(dist_state) == "$before" ]] || fail "the failed signing run changed dist/"
  echo "exit status $status: $(cat "$work/timestamp.err")"

  echo "=== unsigned without a certificate ==="
  env -u VELA_SIGN_CERT -u VELA_SIGN_KEY scripts/package.sh windows >"$work/package-unsigned.log" 2>&1 || {
    tail -n 40 "$work/package-unsigned.log"
    fail "scripts/package.sh windows failed without a certificate"
  }
  [[ -f $setup ]] || fail "no installer was built without a certificate"
  if osslsigncode verify -in "$setup" -CAfile "$sign_cert" >/dev/null 2>&1; then
    fail "the installer built without a certificate is signed"
  fi
  echo "built unsigned: $(basename "$setup")"
fi
