#!/usr/bin/env bash
# Makes the signed test files of the publisher-identity tests in
# BINDIR/publisher-fixtures, from a program with a version block (SOURCE):
#   maker.exe       signed by "Kelmar Verozaru Inc." of the code-signing test
#                   authority (codesign-authority.sh), the pinned maker authority
#   vendor.exe      signed by "Microsoft Windows" (O=Microsoft Corporation) of a
#                   test vendor authority, pinned for the vendor
#   lookvendor.exe  the vendor's subject copied by an unpinned look-alike authority
#   lookmaker.exe   the maker's subject copied by the same look-alike authority
#   forgedmaker.exe the maker's organisation under a forged root that copies the
#                   pinned maker root's subject and key identifier with a key of its
#                   own (forged-authority.sh); the forged root is never planted
#   other.exe       "Brannock Test Software Ltd." of the code-signing test authority
#   endentity-maker.exe  a "Kelmar Verozaru Inc." certificate issued by the maker's
#                   own code-signing certificate (an end entity, cA FALSE) under the
#                   pinned maker root, as anyone holding such a certificate could
#   nc-maker.exe    "Kelmar Verozaru Inc." under an intermediate of the pinned maker
#                   authority whose name constraints permit only another
#                   organisation (constrained-maker.sh)
#   undecodable-maker.exe  "Kelmar Verozaru Inc." of the pinned maker authority whose
#                   alternative-name extension cannot be decoded
#   tampered.exe    maker.exe with one byte of its code changed after signing
#   unsigned.exe    SOURCE as it is
#   pins.txt        "maker:<SHA-256>" and "vendor:<SHA-256>" of the two pinned roots
# All three roots are planted in the prefix's LocalMachine "Root" store (so a
# trusted chain alone proves nothing), each by a process of its own.
#
#   tools/make-publisher-fixtures.sh BINDIR SOURCE.exe
# They are made again only when what they are made from changed (these
# scripts, SOURCE, the authorities' roots; a digest of them is kept in
# publisher-fixtures/.made-from); the roots are planted at every run.
#
#   tools/make-publisher-fixtures.sh BINDIR SOURCE.exe
set -euo pipefail
BIN=$(readlink -f "${1:?usage: make-publisher-fixtures.sh BINDIR SOURCE.exe}")
SOURCE=${2:?usage: make-publisher-fixtures.sh BINDIR SOURCE.exe}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fixture-lib.sh
. "$here/fixture-lib.sh"
fixture_clock_start
MAKER="$BIN/../codesign-authority"
VENDOR="$BIN/../vendor-authority"
LOOK="$BIN/../lookalike-authority"
FORGED="$BIN/../forged-authority"
OUT="$BIN/publisher-fixtures"

"$here/codesign-authority.sh" "$MAKER"
spawn "$here/codesign-authority.sh" "$VENDOR" "Vostrel Test Vendor Root" \
  "vendor=/CN=Microsoft Windows/O=Microsoft Corporation"
spawn "$here/lookalike-authority.sh" "$LOOK"
spawn "$here/forged-authority.sh" "$FORGED" "$MAKER"
wait_spawned
for ca in "$MAKER" "$VENDOR" "$LOOK"; do
  spawn "$here/plant-test-root.sh" "$BIN" "$ca/root.der"
done
digest=$(fixture_digest "$here"/{make-publisher-fixtures,codesign-authority,lookalike-authority}.sh \
  "$here"/{forged-authority,constrained-maker,fixture-lib}.sh "$here/flip-byte.py" "$SOURCE" \
  "$MAKER"/{root,kelmar,other}.pem "$VENDOR/root.pem" "$LOOK/root.pem" "$FORGED/root.pem")
if fixture_current "$OUT" "$digest"; then
  wait_spawned
  echo "publisher fixtures: kept in $OUT (made from the same scripts, program and authorities)"
  exit 0
fi
# The maker's name issued by an ordinary code-signing certificate of the
# pinned authority, carried with it in the signature.
under_kelmar() {
  [ -f "$MAKER/signer.csr" ] || new_request "$MAKER/signer" "/CN=signer"
  issuing_start "$MAKER/.issuing-publishers"
  issue_cert "$MAKER/under-kelmar.tmp" \
    "/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test" \
    "$MAKER/ca.cnf" codesign_ext "$MAKER/kelmar" "$MAKER/signer.csr"
  issuing_done
  cp "$MAKER/signer.key" "$MAKER/under-kelmar.key"
  cat "$MAKER/under-kelmar.tmp.pem" "$MAKER/kelmar.pem" > "$MAKER/under-kelmar.pem.tmp"
  rm -f "$MAKER/under-kelmar.tmp.pem"
  mv "$MAKER/under-kelmar.pem.tmp" "$MAKER/under-kelmar.pem"
}
[ -f "$MAKER/under-kelmar.pem" ] || under_kelmar
spawn "$here/constrained-maker.sh" "$MAKER"
wait_spawned

rm -rf "$OUT.tmp" && mkdir -p "$OUT.tmp"
cp "$SOURCE" "$OUT.tmp/unsigned.exe"
sign() {  # authority signer out
  osslsigncode sign -certs "$1/$2.pem" -key "$1/$2.key" -h sha256 -time 1600000000 \
    -in "$OUT.tmp/unsigned.exe" -out "$OUT.tmp/$3" >/dev/null
}
tampered() {
  sign "$MAKER" kelmar maker.exe
  cp "$OUT.tmp/maker.exe" "$OUT.tmp/tampered.exe"
  python3 "$here/flip-byte.py" "$OUT.tmp/tampered.exe"
}
spawn tampered
spawn sign "$MAKER" other other.exe
spawn sign "$MAKER" under-kelmar endentity-maker.exe
spawn sign "$MAKER" nc-maker nc-maker.exe
spawn sign "$MAKER" undecodable-maker undecodable-maker.exe
spawn sign "$VENDOR" vendor vendor.exe
spawn sign "$LOOK" vendor lookvendor.exe
spawn sign "$LOOK" maker lookmaker.exe
spawn sign "$FORGED" maker forgedmaker.exe
wait_spawned
thumb() { openssl x509 -in "$1/root.der" -inform DER -noout -fingerprint -sha256 | sed 's/^.*=//; s/://g'; }
printf 'maker:%s\nvendor:%s\n' "$(thumb "$MAKER")" "$(thumb "$VENDOR")" > "$OUT.tmp/pins.txt"
fixture_mark "$OUT.tmp" "$digest"
rm -rf "$OUT" && mv "$OUT.tmp" "$OUT"
fixture_clock_report "publisher fixtures: made in $OUT"
