#!/usr/bin/env bash
# Authenticode signatures (SHA-256) on the Windows files, with Debian's
# osslsigncode, from:
#   VELA_SIGN_CERT           the PEM certificate, or the chain with the signing one first
#   VELA_SIGN_KEY            its PEM private key
#   VELA_SIGN_KEY_PASS_FILE  optional: a file holding the key's pass phrase
#   VELA_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server, so that the
#                            signature stays valid after the certificate expires
#   VELA_SIGN_CA_FILE        optional: the roots a signature is verified against
#                            (default: the system's roots and VELA_SIGN_CERT's chain)
# scripts/sign-windows.sh --check   the certificate can sign code now, and the key
#                                   is its key; else one line saying why, exit 2
# scripts/sign-windows.sh FILE      signs the program, DLL or installer FILE in
#                                   place, then verifies the signature (exit 1 when
#                                   either fails, FILE then unchanged)
# scripts/package.sh runs the check before it builds anything, and signs every
# program and DLL once, then the installer and its uninstaller (through makensis).
set -euo pipefail
me=sign-windows
: "${VELA_SIGN_CERT:?VELA_SIGN_CERT names no certificate}"
: "${VELA_SIGN_KEY:?VELA_SIGN_KEY names no key}"
cert=$VELA_SIGN_CERT
key=$VELA_SIGN_KEY
system_roots=/etc/ssl/certs/ca-certificates.crt

refuse() {
  echo "$me: $*" >&2
  exit 2
}

# A date as openssl prints it ("Jan  4 12:00:00 2027 GMT"), in seconds.
epoch() { date -u -d "$1" +%s; }

check_certificate() {
  local f
  for f in "$cert" "$key" ${VELA_SIGN_KEY_PASS_FILE:+"$VELA_SIGN_KEY_PASS_FILE"}; do
    [[ -r $f ]] || refuse "cannot read $f"
  done
  openssl x509 -in "$cert" -noout 2>/dev/null || refuse "$cert holds no PEM certificate"
  local now start end
  now=$(date -u +%s)
  start=$(openssl x509 -in "$cert" -noout -startdate | cut -d= -f2-)
  end=$(openssl x509 -in "$cert" -noout -enddate | cut -d= -f2-)
  ((now >= $(epoch "$start"))) || refuse "the certificate in $cert is not valid before $start"
  ((now < $(epoch "$end"))) || refuse "the certificate in $cert expired on $end"
  # Windows takes a signature only from a certificate made for code signing.
  local usage key_usage
  usage=$(openssl x509 -in "$cert" -noout -ext extendedKeyUsage 2>/dev/null | sed -n '2s/^ *//p')
  [[ ", $usage, " == *", Code Signing, "* ]] ||
    refuse "the certificate in $cert is not made for code signing (extended key usage: ${usage:-none})"
  key_usage=$(openssl x509 -in "$cert" -noout -ext keyUsage 2>/dev/null | sed -n '2s/^ *//p')
  [[ -z $key_usage || ", $key_usage, " == *", Digital Signature, "* ]] ||
    refuse "the certificate in $cert does not allow digital signatures (key usage: $key_usage)"
  local pass=() cert_public key_public
  [[ -n ${VELA_SIGN_KEY_PASS_FILE:-} ]] && pass=(-passin "file:$VELA_SIGN_KEY_PASS_FILE")
  key_public=$(openssl pkey -in "$key" "${pass[@]}" -pubout 2>/dev/null) ||
    refuse "cannot read the private key in $key (a PEM key; with a pass phrase, VELA_SIGN_KEY_PASS_FILE)"
  cert_public=$(openssl x509 -in "$cert" -noout -pubkey)
  [[ $key_public == "$cert_public" ]] || refuse "the key in $key is not the key of the certificate in $cert"
}

if [[ ${1:-} == --check ]]; then
  check_certificate
  exit 0
fi

file=${1:?usage: scripts/sign-windows.sh --check | FILE}
for f in "$cert" "$key" "$file"; do
  [[ -r $f ]] || { echo "$me: cannot read $f" >&2; exit 1; }
done
options=(-h sha256 -n "Vela Manager" -certs "$cert" -key "$key")
[[ -n ${VELA_SIGN_KEY_PASS_FILE:-} ]] && options+=(-readpass "$VELA_SIGN_KEY_PASS_FILE")
timestamp=()
[[ -n ${VELA_SIGN_TIMESTAMP_URL:-} ]] && timestamp=(-ts "$VELA_SIGN_TIMESTAMP_URL")
# osslsigncode writes a new file only; the signed copy then replaces the file
# whole, once it verifies.
work=$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
signed=$work/signed
# The first line of osslsigncode's that says what went wrong.
first_error() { grep -m1 -iE 'error|fail|invalid|unable|cannot' "$1" || head -n1 "$1"; }
if ! osslsigncode sign "${options[@]}" "${timestamp[@]}" -in "$file" -out "$signed" >"$work/log" 2>&1; then
  # Told apart from a key or file problem: the same signing without the
  # timestamp server succeeds.
  rm -f "$signed"
  if ((${#timestamp[@]})) &&
    osslsigncode sign "${options[@]}" -in "$file" -out "$work/untimed" >/dev/null 2>&1; then
    echo "$me: the timestamp server $VELA_SIGN_TIMESTAMP_URL gave no timestamp for $file (unreachable or refused; try again or set another VELA_SIGN_TIMESTAMP_URL)" >&2
  else
    echo "$me: osslsigncode could not sign $file: $(first_error "$work/log")" >&2
  fi
  exit 1
fi

# Verified as Windows would: the signature over the file, and the certificate's
# dates and code-signing purpose.
roots=${VELA_SIGN_CA_FILE:-}
if [[ -z $roots ]]; then
  roots=$work/roots.pem
  { [[ -r $system_roots ]] && cat "$system_roots"; cat "$cert"; } >"$roots"
fi
verify=(-CAfile "$roots")
((${#timestamp[@]})) && [[ -r $system_roots ]] && verify+=(-TSA-CAfile "$system_roots")
if ! osslsigncode verify "${verify[@]}" -in "$signed" >"$work/verify" 2>&1 ||
  ! grep -q '^Signature verification: ok' "$work/verify"; then
  echo "$me: the signature on $file does not verify: $(first_error "$work/verify")" >&2
  exit 1
fi
chmod --reference="$file" "$signed"
mv -f "$signed" "$file"
