#!/usr/bin/env bash
# Makes the signed test files of the signature tests in BINDIR/signing-fixtures:
#   unsigned.exe     a small program of the build, not signed
#   kelmar.exe       signed by "Kelmar Verozaru Inc.", signing time 2018-03-07 14:05:09 UTC
#   other.exe        signed by "Brannock Test Software Ltd.", 2020-09-13 12:26:40 UTC
#   timestamped.exe  "Kelmar Verozaru Inc.", 2022-04-15 05:20:00 UTC, with an RFC 3161
#                    time stamp of "Vostrel Test Time Stamping" made when signing
#   countersigned.exe  the same with a PKCS #9 counter-signature of "Vostrel Test Time
#                    Stamping" (a legacy Authenticode time stamp) made when signing
#   timestamped.stamp, countersigned.stamp  the time each stamp states, as
#                    osslsigncode reads it
# Both time stamps come from timestamp-server.py on the loopback.
#   tampered.exe     kelmar.exe with one byte of its code changed after signing
#   tampered-leaf.exe  kelmar.exe with one byte of its signer certificate changed (a
#                    letter of the subject's common name); code and digest untouched
#   expired.exe      signed 2020-09-13 by "Kelmar Verozaru Inc." whose certificate
#                    (expired.pem, same authority) was valid 2010-01-01 to 2012-01-01,
#                    no time stamp: only the signing-time attribute says "2020"
#   timestamped-broken.exe, countersigned-broken.exe  the two with one byte of the
#                    time-stamping authority's signature changed (the last 256-byte
#                    signature value in the file); the file's own digest holds
#   forged-maker.exe  signed by the forged authority's "Kelmar Verozaru Inc."
#   forged-stamp.exe  kelmar.exe's signer with an RFC 3161 time stamp of a forged
#                    authority (forged-authority.sh: the test root's name and key id,
#                    a key of its own), never planted
#   self-signed.exe  signed by a self-signed "Kelmar Verozaru Inc." (anybody can make one)
#   untrusted-root.exe  "Kelmar Verozaru Inc." of an authority whose root is never
#                    planted, the root carried inside the signature
#   untrusted-leaf.exe  the same leaf without its root in the signature
#   expired-intermediate.exe  "Kelmar Verozaru Inc." (2015-2045) under an intermediate
#                    authority of the test root that was valid 2015-2023 only
#   expired-intermediate-stamped.exe  the same with an RFC 3161 time stamp made when
#                    signing (after the intermediate's end)
#   expired-stamped.exe  expired.pem's signer (2010-2012) with an RFC 3161 time stamp
#                    of the test authority made when signing
#   codesign-stamped.exe  kelmar.exe's signer with a PKCS #9 counter-signature made by
#                    "Brannock Test Software Ltd." (code signing, not time stamping)
#   endentity-stamped.exe  kelmar.exe's signer with an RFC 3161 time stamp of a
#                    time-stamping certificate that the authority's own one (an end
#                    entity) issued (make-role-fixtures.sh)
#   catalog-*          catalogs listing eight unsigned programs, signed or not
#                    (make-catalog-fixtures.sh)
#   role-*             programs signed through chains where one certificate acts
#                    outside its role, with the verdicts of osslsigncode and openssl
#                    (make-role-fixtures.sh)
#   debian-signed.efi  a real third-party signed file (Debian's fallback boot loader),
#                    fetched by setup-host.sh from Debian's package, never installed
# under the code-signing test authority (codesign-authority.sh), whose root is
# planted in the prefix's LocalMachine "Root" store by a process of its own.
#
#   tools/make-signing-fixtures.sh BINDIR DEPS_DIR
set -euo pipefail
BIN=$(readlink -f "${1:?usage: make-signing-fixtures.sh BINDIR DEPS_DIR}")
DEPS=${2:?usage: make-signing-fixtures.sh BINDIR DEPS_DIR}
here=$(cd "$(dirname "$0")" && pwd)
CA="$BIN/../codesign-authority"
FORGED="$BIN/../forged-authority"
OUT="$BIN/signing-fixtures"

"$here/codesign-authority.sh" "$CA"
"$here/forged-authority.sh" "$FORGED" "$CA"
# A maker certificate that ran out long before anything below was signed.
if [ ! -f "$CA/expired.pem" ]; then
  (cd "$CA" && openssl genrsa -out expired.key 2048 2>/dev/null &&
   openssl req -new -key expired.key -out expired.csr \
     -subj "/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test" &&
   openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr \
     -out expired.pem.tmp -extensions codesign_ext -startdate 20100101000000Z \
     -enddate 20120101000000Z -notext 2>/dev/null &&
   rm -f expired.csr && mv expired.pem.tmp expired.pem)
fi
# A self-signed maker certificate, and an intermediate of the test root that
# ran out in 2023 with a maker certificate under it valid to 2045.
(cd "$CA" &&
 if [ ! -f self-signed.pem ]; then
   openssl genrsa -out self-signed.key 2048 2>/dev/null &&
   openssl req -new -key self-signed.key -out self-signed.csr \
     -subj "/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test" &&
   openssl ca -batch -config ca.cnf -selfsign -keyfile self-signed.key -in self-signed.csr \
     -out self-signed.pem.tmp -extensions codesign_ext -startdate 20150101000000Z \
     -enddate 20450101000000Z -notext 2>/dev/null &&
   rm -f self-signed.csr && mv self-signed.pem.tmp self-signed.pem
 fi &&
 if [ ! -f under-expired.pem ]; then
   printf '%s\n' '[ intermediate_ext ]' 'basicConstraints = critical, CA:true' \
     'keyUsage = critical, keyCertSign, cRLSign' 'subjectKeyIdentifier = hash' \
     'authorityKeyIdentifier = keyid' > intermediate.ext &&
   openssl genrsa -out intermediate-expired.key 2048 2>/dev/null &&
   openssl req -new -key intermediate-expired.key -out intermediate-expired.csr \
     -subj "/CN=Vostrel Expired Test Intermediate" &&
   openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in intermediate-expired.csr \
     -out intermediate-expired.pem -extfile intermediate.ext -extensions intermediate_ext \
     -startdate 20150101000000Z -enddate 20230101000000Z -notext 2>/dev/null &&
   openssl genrsa -out under-expired.key 2048 2>/dev/null &&
   openssl req -new -key under-expired.key -out under-expired.csr \
     -subj "/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test" &&
   openssl ca -batch -config ca.cnf -cert intermediate-expired.pem -keyfile intermediate-expired.key \
     -in under-expired.csr -out under-expired.pem.tmp -extensions codesign_ext \
     -startdate 20150101000000Z -enddate 20450101000000Z -notext 2>/dev/null &&
   cat intermediate-expired.pem >> under-expired.pem.tmp &&
   rm -f ./*.csr && mv under-expired.pem.tmp under-expired.pem
 fi)
# An authority whose root no store holds.
UNPLANTED="$BIN/../unplanted-authority"
"$here/codesign-authority.sh" "$UNPLANTED" "Vostrel Unplanted Test Root" \
  "maker=/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test"
cat "$UNPLANTED/maker.pem" "$UNPLANTED/root.pem" >"$UNPLANTED/maker-and-root.pem"
"$here/plant-test-root.sh" "$BIN" "$CA/root.der"

rm -rf "$OUT.tmp" && mkdir -p "$OUT.tmp"
cp "$BIN/testsupport_child.exe" "$OUT.tmp/unsigned.exe"
sign() {  # signer out time [extra...]
  local who=$1 out=$2 time=$3
  shift 3
  osslsigncode sign -certs "$CA/$who.pem" -key "$CA/$who.key" -h sha256 -time "$time" "$@" \
    -in "$OUT.tmp/unsigned.exe" -out "$OUT.tmp/$out" >/dev/null
}
sign kelmar kelmar.exe 1520431509
sign other other.exe 1600000000
sign expired expired.exe 1600000000
osslsigncode sign -certs "$FORGED/maker.pem" -key "$FORGED/maker.key" -h sha256 -time 1600000000 \
  -in "$OUT.tmp/unsigned.exe" -out "$OUT.tmp/forged-maker.exe" >/dev/null
sign self-signed self-signed.exe 1600000000
sign under-expired expired-intermediate.exe 1600000000
for certs in maker-and-root:untrusted-root maker:untrusted-leaf; do
  osslsigncode sign -certs "$UNPLANTED/${certs%%:*}.pem" -key "$UNPLANTED/maker.key" -h sha256 \
    -time 1600000000 -in "$OUT.tmp/unsigned.exe" -out "$OUT.tmp/${certs#*:}.exe" >/dev/null
done

"$here/make-role-fixtures.sh" "$OUT.tmp" "$CA"

# Time stamps need a server: ours, on the loopback, ended when done.
servers=()
trap 'kill "${servers[@]}" 2>/dev/null || true' EXIT
serve() {  # authority [signer]: starts a server for it, its port in $port
  local portfile="$OUT.tmp/.port"
  rm -f "$portfile"
  python3 "$here/timestamp-server.py" "$@" >"$portfile" 2>/dev/null &
  servers+=($!)
  # Python's start alone can take seconds on a busy machine.
  for _ in $(seq 300); do [ -s "$portfile" ] && break; sleep 0.1; done
  port=$(head -n1 "$portfile")
  rm -f "$portfile"
  [ -n "$port" ] || { echo "time-stamping server did not start" >&2; exit 1; }
}
serve "$CA"
sign kelmar timestamped.exe 1650000000 -ts "http://127.0.0.1:$port/"
sign kelmar countersigned.exe 1650000000 -t "http://127.0.0.1:$port/"
sign under-expired expired-intermediate-stamped.exe 1650000000 -ts "http://127.0.0.1:$port/"
sign expired expired-stamped.exe 1600000000 -ts "http://127.0.0.1:$port/"
serve "$CA" other
sign kelmar codesign-stamped.exe 1650000000 -t "http://127.0.0.1:$port/"
serve "$CA/roles" tsa-under-tsa
sign kelmar endentity-stamped.exe 1650000000 -ts "http://127.0.0.1:$port/"
serve "$FORGED"
sign kelmar forged-stamp.exe 1650000000 -ts "http://127.0.0.1:$port/"
kill "${servers[@]}" 2>/dev/null || true
wait "${servers[@]}" 2>/dev/null || true
trap - EXIT

# The time each stamp states, as osslsigncode reads it ("MM/DD/YYYY hh:mm:ss",
# UTC): the reference of the counter-signer's time in the tests.
for stamped in timestamped countersigned; do
  when=$(osslsigncode verify -in "$OUT.tmp/$stamped.exe" 2>/dev/null |
         sed -n 's/^[[:space:]]*Timestamp time: //p' | head -n1 || true)
  [ -n "$when" ] || { echo "no time stamp read from $stamped.exe" >&2; exit 1; }
  date -u -d "$when" '+%m/%d/%Y %H:%M:%S' >"$OUT.tmp/$stamped.stamp"
done

cp "$OUT.tmp/kelmar.exe" "$OUT.tmp/tampered.exe"
# One byte inside the code section: covered by the signed digest.
python3 "$here/flip-byte.py" "$OUT.tmp/tampered.exe"
for stamped in timestamped countersigned; do
  cp "$OUT.tmp/$stamped.exe" "$OUT.tmp/$stamped-broken.exe"
  at=$(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(d.rfind(b"\x04\x82\x01\x00") + 100)' \
       "$OUT.tmp/$stamped.exe")
  python3 "$here/flip-byte.py" "$OUT.tmp/$stamped-broken.exe" "$at"
done
cp "$OUT.tmp/kelmar.exe" "$OUT.tmp/tampered-leaf.exe"
python3 "$here/tamper-leaf.py" "$OUT.tmp/tampered-leaf.exe" "$CA/kelmar.pem" "Kelmar Verozaru Inc."
"$here/make-catalog-fixtures.sh" "$OUT.tmp" "$CA" "$FORGED"
sample="$DEPS/signed-sample/fbx64.efi.signed"
if [ -f "$sample" ]; then
  cp "$sample" "$OUT.tmp/debian-signed.efi"
  # What osslsigncode reads from it (signer, issuer, signing time in UTC as
  # "MM/DD/YYYY hh:mm:ss"): the reference the tests compare with, so a newer
  # package version needs no change to them.
  info=$(osslsigncode verify -in "$sample" 2>/dev/null || true)
  signer=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Subject: .*CN=\([^/]*\).*/\1/p' | head -n1)
  issuer=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Issuer : .*CN=\([^/]*\).*/\1/p' | head -n1)
  when=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Signing time: //p' | head -n1)
  when=$(date -u -d "$when" '+%m/%d/%Y %H:%M:%S')
  printf '%s\n%s\n%s\n' "$signer" "$issuer" "$when" > "$OUT.tmp/debian-signed.expected"
fi
rm -rf "$OUT" && mv "$OUT.tmp" "$OUT"
