#!/usr/bin/env bash
# Makes the patches of the updater tests in BINDIR/updater-patches from the
# recording patch program (SOURCE):
#   maker.exe      signed by "Kelmar Verozaru Inc." of the code-signing test
#                  authority, the maker the build pins (BINDIR/../maker-pin.txt)
#   lookalike.exe  the maker's subject copied by an unpinned look-alike authority
#                  whose root is planted as well
#   other.exe      "Brannock Test Software Ltd." of the maker's authority
#   nc-maker.exe, undecodable-maker.exe  "Kelmar Verozaru Inc." of the maker's
#                  authority outside an intermediate's name constraints, and
#                  with an alternative name that cannot be decoded
#                  (tools/constrained-maker.sh)
#   unsigned.exe   SOURCE as it is
#
# They are made again only when what they are made from changed (these
# scripts, SOURCE, the authorities' roots; a digest of them is kept in
# updater-patches/.made-from); the look-alike root is planted at every run.
#
#   updater/tests/make-patch-fixtures.sh BINDIR SOURCE.exe
set -euo pipefail
BIN=$(readlink -f "${1:?usage: make-patch-fixtures.sh BINDIR SOURCE.exe}")
SOURCE=${2:?usage: make-patch-fixtures.sh BINDIR SOURCE.exe}
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
# shellcheck source=../../tools/fixture-lib.sh
. "$tools/fixture-lib.sh"
MAKER="$BIN/../codesign-authority"
LOOK="$BIN/../lookalike-authority"
OUT="$BIN/updater-patches"

"$tools/codesign-authority.sh" "$MAKER"
"$tools/lookalike-authority.sh" "$LOOK"
spawn "$tools/plant-test-root.sh" "$BIN" "$LOOK/root.der"
digest=$(fixture_digest "$0" "$tools"/{codesign-authority,lookalike-authority}.sh \
  "$tools"/{constrained-maker,fixture-lib}.sh "$SOURCE" "$MAKER"/{root,kelmar,other}.pem \
  "$LOOK/root.pem")
if fixture_current "$OUT" "$digest"; then
  wait_spawned
  echo "updater patches: kept in $OUT (made from the same scripts, program and authorities)"
  exit 0
fi
"$tools/constrained-maker.sh" "$MAKER"

rm -rf "$OUT.tmp" && mkdir -p "$OUT.tmp"
cp "$SOURCE" "$OUT.tmp/unsigned.exe"
sign() {  # authority signer out
  osslsigncode sign -certs "$1/$2.pem" -key "$1/$2.key" -h sha256 \
    -in "$OUT.tmp/unsigned.exe" -out "$OUT.tmp/$3" >/dev/null
}
spawn sign "$MAKER" kelmar maker.exe
spawn sign "$MAKER" other other.exe
spawn sign "$MAKER" nc-maker nc-maker.exe
spawn sign "$MAKER" undecodable-maker undecodable-maker.exe
spawn sign "$LOOK" maker lookalike.exe
wait_spawned
fixture_mark "$OUT.tmp" "$digest"
rm -rf "$OUT" && mv "$OUT.tmp" "$OUT"
