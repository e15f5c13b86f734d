#!/usr/bin/env bash
# scripts/sign-windows.sh FILE: puts an Authenticode signature (SHA-256) on the
# Windows program or installer FILE, in place, with Debian's osslsigncode.
#   VELA_SIGN_CERT           the PEM certificate, or the chain with the signing one first
#   VELA_SIGN_KEY            its PEM private key
#   VELA_SIGN_KEY_PASS_FILE  optional: a file holding the key's pass phrase
#   VELA_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server, so that the
#                            signature stays valid after the certificate expires
# scripts/package.sh calls it (through CPack and makensis) when VELA_SIGN_CERT
# and VELA_SIGN_KEY are set.
set -euo pipefail
file=${1:?usage: scripts/sign-windows.sh FILE}
: "${VELA_SIGN_CERT:?VELA_SIGN_CERT names no certificate}"
: "${VELA_SIGN_KEY:?VELA_SIGN_KEY names no key}"
for f in "$VELA_SIGN_CERT" "$VELA_SIGN_KEY" "$file"; do
  [[ -r $f ]] || { echo "sign-windows: cannot read $f" >&2; exit 1; }
done
options=(-h sha256 -n "Vela Manager" -certs "$VELA_SIGN_CERT" -key "$VELA_SIGN_KEY")
[[ -n ${VELA_SIGN_KEY_PASS_FILE:-} ]] && options+=(-readpass "$VELA_SIGN_KEY_PASS_FILE")
[[ -n ${VELA_SIGN_TIMESTAMP_URL:-} ]] && options+=(-ts "$VELA_SIGN_TIMESTAMP_URL")
# osslsigncode writes a new file only; the signed copy then replaces the file whole.
work=$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
signed=$work/signed
osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >/dev/null
chmod --reference="$file" "$signed"
mv -f "$signed" "$file"
