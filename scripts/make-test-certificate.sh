#!/usr/bin/env bash
# scripts/make-test-certificate.sh DIR: a throwaway code-signing certificate for
# the package tests, DIR/sign-cert.pem and its key DIR/sign-key.pem (valid for
# two days, never for anything but a test). scripts/test-package.sh and the
# test command's Windows lane sign the Windows packages with it
# (VELA_SIGN_CERT, VELA_SIGN_KEY) and verify the signatures against it.
set -euo pipefail
dir=${1:?usage: scripts/make-test-certificate.sh DIR}
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vela Manager test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$dir/sign-key.pem" -out "$dir/sign-cert.pem" \
  >/dev/null 2>&1 || { echo "make-test-certificate: openssl could not make a test certificate" >&2; exit 1; }
