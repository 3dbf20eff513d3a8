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
set -euo pipefail
BIN=$(readlink -f "${1:?usage: make-publisher-fixtures.sh BINDIR SOURCE.exe}")
SOURCE=${2:?usage: make-publisher-fixtures.sh BINDIR SOURCE.exe}
here=$(cd "$(dirname "$0")" && pwd)
MAKER="$BIN/../codesign-authority"
VENDOR="$BIN/../vendor-authority"
LOOK="$BIN/../lookalike-authority"
FORGED="$BIN/../forged-authority"
OUT="$BIN/publisher-fixtures"

"$here/codesign-authority.sh" "$MAKER"
"$here/codesign-authority.sh" "$VENDOR" "Vostrel Test Vendor Root" \
  "vendor=/CN=Microsoft Windows/O=Microsoft Corporation"
"$here/lookalike-authority.sh" "$LOOK"
"$here/forged-authority.sh" "$FORGED" "$MAKER"
for ca in "$MAKER" "$VENDOR" "$LOOK"; do
  "$here/plant-test-root.sh" "$BIN" "$ca/root.der"
done
# The maker's name issued by an ordinary code-signing certificate of the
# pinned authority, carried with it in the signature.
if [ ! -f "$MAKER/under-kelmar.pem" ]; then
  (cd "$MAKER" &&
   openssl genrsa -out under-kelmar.key 2048 2>/dev/null &&
   openssl req -new -key under-kelmar.key -out under-kelmar.csr \
     -subj "/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test" &&
   openssl ca -batch -config ca.cnf -cert kelmar.pem -keyfile kelmar.key -in under-kelmar.csr \
     -out under-kelmar.pem.tmp -extensions codesign_ext -startdate 20150101000000Z \
     -enddate 20450101000000Z -notext 2>/dev/null &&
   cat kelmar.pem >> under-kelmar.pem.tmp &&
   rm -f under-kelmar.csr && mv under-kelmar.pem.tmp under-kelmar.pem)
fi

"$here/constrained-maker.sh" "$MAKER"

rm -rf "$OUT.tmp" && mkdir -p "$OUT.tmp"
cp "$SOURCE" "$OUT.tmp/unsigned.exe"
sign() {  # authority signer out
  osslsigncode sign -certs "$1/$2.pem" -key "$1/$2.key" -h sha256 -time 1600000000 \
    -in "$OUT.tmp/unsigned.exe" -out "$OUT.tmp/$3" >/dev/null
}
sign "$MAKER" kelmar maker.exe
sign "$MAKER" other other.exe
sign "$MAKER" under-kelmar endentity-maker.exe
sign "$MAKER" nc-maker nc-maker.exe
sign "$MAKER" undecodable-maker undecodable-maker.exe
sign "$VENDOR" vendor vendor.exe
sign "$LOOK" vendor lookvendor.exe
sign "$LOOK" maker lookmaker.exe
sign "$FORGED" maker forgedmaker.exe
cp "$OUT.tmp/maker.exe" "$OUT.tmp/tampered.exe"
python3 "$here/flip-byte.py" "$OUT.tmp/tampered.exe"
thumb() { openssl x509 -in "$1/root.der" -inform DER -noout -fingerprint -sha256 | sed 's/^.*=//; s/://g'; }
printf 'maker:%s\nvendor:%s\n' "$(thumb "$MAKER")" "$(thumb "$VENDOR")" > "$OUT.tmp/pins.txt"
rm -rf "$OUT" && mv "$OUT.tmp" "$OUT"
