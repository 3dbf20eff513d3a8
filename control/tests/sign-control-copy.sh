#!/usr/bin/env bash
# A copy of the control panel signed by the test publisher that is not the
# maker ("Brannock Test Software Ltd." of the code-signing test authority),
# with the libraries of the build beside it, in BINDIR/control-signed: the
# end-to-end tests run it so that the logging service records a signed
# acting program, as it would for the shipped control panel. And a copy
# without any signature in BINDIR/control-unsigned: a program that is not the
# maker's, which may not detach the computer from the console.
#
# Both are made again only when what they are made from changed (this
# script, the control panel, the libraries, the signer; a digest of them is
# kept in control-signed/.made-from).
#
#   control/tests/sign-control-copy.sh BINDIR
set -euo pipefail
BIN=$(readlink -f "${1:?usage: sign-control-copy.sh BINDIR}")
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
# shellcheck source=../../tools/fixture-lib.sh
. "$tools/fixture-lib.sh"
CA="$BIN/../codesign-authority"
OUT="$BIN/control-signed"
UNSIGNED="$BIN/control-unsigned"
digest=$(fixture_digest "$0" "$tools/fixture-lib.sh" "$BIN/VostrelTessikControl.exe" "$BIN"/*.dll \
  "$CA/other.pem")
if fixture_current "$OUT" "$digest" && [ -f "$UNSIGNED/VostrelTessikControl.exe" ]; then
  echo "control copies: kept in $OUT and $UNSIGNED (made from the same files)"
  exit 0
fi
rm -rf "$UNSIGNED.tmp" && mkdir -p "$UNSIGNED.tmp"
cp "$BIN"/*.dll "$UNSIGNED.tmp/"
osslsigncode remove-signature -in "$BIN/VostrelTessikControl.exe" \
  -out "$UNSIGNED.tmp/VostrelTessikControl.exe" >/dev/null
rm -rf "$UNSIGNED" && mv "$UNSIGNED.tmp" "$UNSIGNED"
rm -rf "$OUT.tmp" && mkdir -p "$OUT.tmp"
cp "$BIN"/*.dll "$OUT.tmp/"
osslsigncode sign -certs "$CA/other.pem" -key "$CA/other.key" -h sha256 \
  -in "$BIN/VostrelTessikControl.exe" -out "$OUT.tmp/VostrelTessikControl.exe" >/dev/null
fixture_mark "$OUT.tmp" "$digest"
rm -rf "$OUT" && mv "$OUT.tmp" "$OUT"
