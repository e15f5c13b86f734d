#!/usr/bin/env bash
# scripts/make-test-certificate.sh DIR [KIND]: a throwaway certificate for the
# package tests, DIR/sign-cert.pem and its key DIR/sign-key.pem, never for
# anything but a test. KIND:
#   code-signing  (default) for code signing, valid for two days from now
#   expired       for code signing, valid for two days in 2020
#   not-yet-valid for code signing, valid for two days in 2099
#   server-auth   valid for two days from now, for web servers only
# scripts/test-package.sh and the test command's Windows lane sign the Windows
# packages with the first (VELA_SIGN_CERT, VELA_SIGN_KEY) and verify the
# signatures against it; the package test checks that the others are refused.
set -euo pipefail
dir=${1:?usage: scripts/make-test-certificate.sh DIR [code-signing|expired|not-yet-valid|server-auth]}
kind=${2:-code-signing}
mkdir -p "$dir"
failed() { echo "make-test-certificate: openssl could not make a test certificate ($kind)" >&2; exit 1; }
subject="/CN=Vela Manager test signing"
case $kind in
  code-signing | server-auth)
    usage=codeSigning
    [[ $kind == server-auth ]] && usage=serverAuth
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "$subject" \
      -addext extendedKeyUsage=$usage -keyout "$dir/sign-key.pem" -out "$dir/sign-cert.pem" \
      >/dev/null 2>&1 || failed
    ;;
  expired | not-yet-valid)
    # openssl req cannot date a certificate other than from now; openssl ca can.
    dates=(-startdate 20200101000000Z -enddate 20200103000000Z)
    [[ $kind == not-yet-valid ]] && dates=(-startdate 20990101000000Z -enddate 20990103000000Z)
    ca=$(mktemp -d)
    trap 'rm -rf "$ca"' EXIT
    : >"$ca/index.txt"
    cat >"$ca/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $ca/index.txt
new_certs_dir = $ca
serial = $ca/serial
default_md = sha256
policy = anything
unique_subject = no
x509_extensions = signing
[anything]
commonName = supplied
[signing]
extendedKeyUsage = codeSigning
CNF
    echo 01 >"$ca/serial"
    openssl req -new -newkey rsa:2048 -nodes -subj "$subject" -keyout "$dir/sign-key.pem" \
      -out "$ca/request.pem" >/dev/null 2>&1 || failed
    openssl ca -batch -config "$ca/ca.cnf" -selfsign -keyfile "$dir/sign-key.pem" \
      -in "$ca/request.pem" "${dates[@]}" -notext \
      -out "$dir/sign-cert.pem" >/dev/null 2>&1 || failed
    ;;
  *) echo "make-test-certificate: unknown kind '$kind'" >&2; exit 2 ;;
esac
