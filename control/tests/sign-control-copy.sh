#!/usr/bin/env bash
# A copy of the control panel signed by the test publisher that is not the
# maker ("Brannock Test Software Ltd." of the code-signing test authority),
# with the libraries of the build beside it, in BINDIR/control-signed: the
# end-to-end tests run it so that the logging service records a signed
# acting program, as it would for the shipped control panel. And a copy
# without any signature in BINDIR/control-unsigned: a program that is not the
# maker's, which may not detach the computer from the console.
#
#   control/tests/sign-control-copy.sh BINDIR
set -euo pipefail
BIN=$(readlink -f "${1:?usage: sign-control-copy.sh BINDIR}")
CA="$BIN/../codesign-authority"
OUT="$BIN/control-signed"
rm -rf "$OUT.tmp" && mkdir -p "$OUT.tmp"
cp "$BIN"/*.dll "$OUT.tmp/"
osslsigncode sign -certs "$CA/other.pem" -key "$CA/other.key" -h sha256 \
  -in "$BIN/VostrelTessikControl.exe" -out "$OUT.tmp/VostrelTessikControl.exe" >/dev/null
rm -rf "$OUT" && mv "$OUT.tmp" "$OUT"
UNSIGNED="$BIN/control-unsigned"
rm -rf "$UNSIGNED.tmp" && mkdir -p "$UNSIGNED.tmp"
cp "$BIN"/*.dll "$UNSIGNED.tmp/"
osslsigncode remove-signature -in "$BIN/VostrelTessikControl.exe" \
  -out "$UNSIGNED.tmp/VostrelTessikControl.exe" >/dev/null
rm -rf "$UNSIGNED" && mv "$UNSIGNED.tmp" "$UNSIGNED"
