#!/usr/bin/env bash
# Builds the packages into dist/, with SHA256SUMS beside them:
#   deb      the Debian package, from a Release build (build-release/) with
#            Debian's packaging flags (dpkg-buildflags) and warnings as warnings
#   windows  the Windows installer (NSIS) and a .zip of the same files, from a
#            Release cross build with mingw-w64 (build-win-release/)
# Both builds hold the tests too (the test command runs them on these builds).
# scripts/package.sh [deb|windows|all]   (default: all)
# The packages are made in a folder of their own and move into dist/ together
# once all of them are made: a run that fails leaves dist/ as it was.
#
# Signing the Windows packages: with VELA_SIGN_CERT (a PEM certificate, or the
# chain with the signing certificate first) and VELA_SIGN_KEY (its PEM key) set,
# both programs, the DLLs beside them, the installer and the uninstaller it
# writes carry an Authenticode signature; VELA_SIGN_TIMESTAMP_URL (an RFC 3161
# server), VELA_SIGN_KEY_PASS_FILE and VELA_SIGN_CA_FILE are optional
# (scripts/sign-windows.sh). The certificate is checked before anything is built
# (its dates, its code-signing usage, the key): refused, in one line, exit 2.
# Each file is signed once and verified; the installer and the .zip carry the
# same signed files. Without a certificate nothing is signed.
set -euo pipefail
cd "$(dirname "$0")/.."

sign=OFF
if [[ -n ${VELA_SIGN_CERT:-} || -n ${VELA_SIGN_KEY:-} ]]; then
  [[ -n ${VELA_SIGN_CERT:-} && -n ${VELA_SIGN_KEY:-} ]] || {
    echo "package.sh: signing needs both VELA_SIGN_CERT and VELA_SIGN_KEY" >&2
    exit 2
  }
  for f in "$VELA_SIGN_CERT" "$VELA_SIGN_KEY"; do
    [[ -r $f ]] || { echo "package.sh: cannot read $f" >&2; exit 2; }
  done
  # CPack and makensis run the signing from the build folder.
  VELA_SIGN_CERT=$(realpath "$VELA_SIGN_CERT")
  VELA_SIGN_KEY=$(realpath "$VELA_SIGN_KEY")
  [[ -n ${VELA_SIGN_KEY_PASS_FILE:-} ]] && VELA_SIGN_KEY_PASS_FILE=$(realpath "$VELA_SIGN_KEY_PASS_FILE")
  [[ -n ${VELA_SIGN_CA_FILE:-} ]] && VELA_SIGN_CA_FILE=$(realpath "$VELA_SIGN_CA_FILE")
  export VELA_SIGN_CERT VELA_SIGN_KEY VELA_SIGN_KEY_PASS_FILE VELA_SIGN_CA_FILE
  # An expired certificate, one not made for code signing, or a key that is not
  # its key would give packages Windows refuses: nothing is built with them.
  scripts/sign-windows.sh --check || exit 2
  sign=ON
fi

what=${1:-all}
case $what in
  deb | windows | all) ;;
  *)
    echo "usage: scripts/package.sh [deb|windows|all]" >&2
    exit 2
    ;;
esac
jobs=${VELA_JOBS:-$(nproc)}
dist=dist
mkdir -p "$dist"
# This run's packages, until all of them are made.
made=$(mktemp -d "$dist/.making.XXXXXX")
trap 'rm -rf "$made"' EXIT
published=()

# publish: replaces dist/'s packages of the kinds this run made with this run's
# and writes SHA256SUMS of all that is there, under a lock: the Debian and the
# Windows packages may be built at the same time.
publish() {
  (
    flock 8
    for ext in "${published[@]}"; do
      rm -f "$dist"/*."$ext"
      mv "$made"/*."$ext" "$dist/"
    done
    cd "$dist"
    shopt -s nullglob
    packages=(*.deb *.exe *.zip)
    sha256sum "${packages[@]}" >SHA256SUMS
  ) 8>"$dist/.lock"
}

build_deb() {
  local dir=build-release
  # As Debian's own packaging builds do: the preprocessor flags ride on the
  # compiler flags, since CMake has no CPPFLAGS.
  local cxxflags ldflags
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVELA_WERROR=OFF -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DVELA_TEST_COMPILE_OPTIONS="${VELA_TEST_COMPILE_OPTIONS:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
  # The log is kept: the test command checks that the build gave no warning.
  cmake --build "$dir" -j"$jobs" 2>&1 | tee "$dir/build.log"
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -G DEB >/dev/null)
  cp "$dir"/packages/*.deb "$made/"
  published+=(deb)
}

build_windows() {
  local dir=build-win-release
  cmake --no-warn-unused-cli -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVELA_WERROR=OFF \
    -DVELA_TEST_COMPILE_OPTIONS="${VELA_TEST_COMPILE_OPTIONS:-}" \
    -DVELA_BUILD_BENCH=OFF -DVELA_SIGN_WINDOWS=$sign >/dev/null
  cmake --build "$dir" -j"$jobs" 2>&1 | tee "$dir/build.log"
  # The files of both packages, installed and stripped once, each program and
  # DLL then signed once; CPack packs these same bytes into the installer and
  # the .zip (cmake/PackageStagedFiles.cmake).
  local stage=$dir/package-files
  rm -rf "$stage" "$dir/packages"
  cmake --install "$dir" --prefix "$stage" --strip >/dev/null
  if [[ $sign == ON ]]; then
    while IFS= read -r -d '' file; do
      scripts/sign-windows.sh "$file"
    done < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  fi
  (cd "$dir" && VELA_PACKAGE_FILES=$(realpath package-files) cpack >/dev/null)
  cp "$dir"/packages/*.exe "$dir"/packages/*.zip "$made/"
  published+=(exe zip)
}

case $what in
  deb) build_deb ;;
  windows) build_windows ;;
  all)
    build_deb
    build_windows
    ;;
esac
publish

echo "Packages in $dist/:"
ls -l "$dist"
