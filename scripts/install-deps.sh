#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: when everything is present it only runs dpkg-query and returns.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config git
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth xdotool fonts-wine fonts-dejavu-core
  libusb-1.0-0-dev libudev-dev umockdev libumockdev-dev
  g++-mingw-w64-x86-64 mingw-w64-tools wine64 wine
  libsystemd-dev nlohmann-json3-dev libcli11-dev
  jwm imagemagick x11-utils tmux strace mold
  clang libclang-rt-14-dev llvm
  dpkg-dev file lintian nsis zip unzip help2man man-db librsvg2-bin
  desktop-file-utils appstream bash-completion
  libgcrypt20-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev minisign
  icoutils osslsigncode openssl
  postgresql-15 postgresql-common unixodbc unixodbc-dev odbc-postgresql
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
else
  SUDO=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=900 -y -q --no-install-recommends)
echo "Installing: ${missing[*]}" >&2
# An install cut short earlier (a killed apt) leaves dpkg asking to be
# finished before anything else installs; finishing it changes nothing else.
if ! "${SUDO[@]}" dpkg --audit >/dev/null 2>&1 || [[ -n $("${SUDO[@]}" dpkg --audit 2>/dev/null) ]]; then
  "${SUDO[@]}" dpkg --configure -a
fi
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=900 -q update
"${SUDO[@]}" apt-get "${apt_opts[@]}" install "${missing[@]}"
