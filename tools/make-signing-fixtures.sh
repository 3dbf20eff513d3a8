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
# The files are made again only when what they are made from changed: these
# scripts, the program they sign, the test authority, the sample (a digest of
# them is kept in signing-fixtures/.made-from). The root is planted at every
# run, so a new prefix gets it. A run that makes them prints its wall and CPU
# time; independent parts are made side by side (tools/fixture-lib.sh).
#
#   tools/make-signing-fixtures.sh BINDIR DEPS_DIR
set -euo pipefail
BIN=$(readlink -f "${1:?usage: make-signing-fixtures.sh BINDIR DEPS_DIR}")
DEPS=${2:?usage: make-signing-fixtures.sh BINDIR DEPS_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fixture-lib.sh
. "$here/fixture-lib.sh"
fixture_clock_start
CA="$BIN/../codesign-authority"
FORGED="$BIN/../forged-authority"
UNPLANTED="$BIN/../unplanted-authority"
OUT="$BIN/signing-fixtures"
sample="$DEPS/signed-sample/fbx64.efi.signed"

"$here/codesign-authority.sh" "$CA"
digest=$(fixture_digest "$here"/{make-signing-fixtures,make-role-fixtures,make-catalog-fixtures}.sh \
  "$here"/{codesign-authority,forged-authority,fixture-lib}.sh \
  "$here"/{make-catalog,flip-byte,tamper-leaf,timestamp-server,resign-certificate,der_bytes}.py \
  "$BIN/testsupport_child.exe" "$sample" "$CA"/{root,kelmar,other,tsa}.pem)
if fixture_current "$OUT" "$digest"; then
  "$here/plant-test-root.sh" "$BIN" "$CA/root.der"
  echo "signing fixtures: kept in $OUT (made from the same scripts, program and authority)"
  exit 0
fi

# The certificates (each made once per authority), the root planted, and the
# role fixtures, side by side.
maker_subject="/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test"
# One key (and request) for the maker certificates below that sign and issue
# nothing else.
[ -f "$CA/signer.csr" ] || new_request "$CA/signer" "/CN=signer"
issuing_start "$CA/.issuing"
# A maker certificate that ran out long before anything below was signed.
expired_maker() {
  cp "$CA/signer.key" "$CA/expired.key"
  issue_cert "$CA/expired" "$maker_subject" "$CA/ca.cnf" codesign_ext "$CA/root" "$CA/signer.csr" \
    20100101000000Z 20120101000000Z
}
# A self-signed maker certificate.
self_signed_maker() {
  new_request "$CA/self-signed" "$maker_subject"
  issue_cert "$CA/self-signed" "$maker_subject" "$CA/ca.cnf" codesign_ext \
    "self:$CA/self-signed.key" "$CA/self-signed.csr"
}
# An intermediate of the test root that ran out in 2023 with a maker
# certificate under it valid to 2045 (the PEM holds both).
under_expired_maker() {
  printf '%s\n' '[ intermediate_ext ]' 'basicConstraints = critical, CA:true' \
    'keyUsage = critical, keyCertSign, cRLSign' 'subjectKeyIdentifier = hash' \
    'authorityKeyIdentifier = keyid' > "$CA/intermediate.ext"
  new_request "$CA/intermediate-expired" "/CN=Vostrel Expired Test Intermediate"
  issue_cert "$CA/intermediate-expired" "/CN=Vostrel Expired Test Intermediate" \
    "$CA/intermediate.ext" intermediate_ext "$CA/root" "$CA/intermediate-expired.csr" \
    20150101000000Z 20230101000000Z
  cp "$CA/signer.key" "$CA/under-expired.key"
  issue_cert "$CA/under-expired.tmp" "$maker_subject" "$CA/ca.cnf" codesign_ext \
    "$CA/intermediate-expired" "$CA/signer.csr"
  cat "$CA/under-expired.tmp.pem" "$CA/intermediate-expired.pem" > "$CA/under-expired.pem.tmp"
  mv "$CA/under-expired.pem.tmp" "$CA/under-expired.pem"
  rm -f "$CA/under-expired.tmp.pem" "$CA/intermediate-expired.csr"
}
# An authority whose root no store holds.
unplanted_authority() {
  "$here/codesign-authority.sh" "$UNPLANTED" "Vostrel Unplanted Test Root" "maker=$maker_subject"
  cat "$UNPLANTED/maker.pem" "$UNPLANTED/root.pem" >"$UNPLANTED/maker-and-root.pem"
}
rm -rf "$OUT.tmp" && mkdir -p "$OUT.tmp"
cp "$BIN/testsupport_child.exe" "$OUT.tmp/unsigned.exe"
# Time stamps need a server: ours, on the loopback, one port per stamping
# certificate, all from one process (it reads the certificates when asked,
# so it starts now), ended when done.
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true' EXIT
python3 "$here/timestamp-server.py" --each "$CA" tsa "$CA" other "$CA/roles" tsa-under-tsa \
  "$FORGED" tsa >"$OUT.tmp/.ports" 2>/dev/null &
server=$!
spawn "$here/plant-test-root.sh" "$BIN" "$CA/root.der"
spawn "$here/forged-authority.sh" "$FORGED" "$CA"
spawn unplanted_authority
[ -f "$CA/expired.pem" ] || spawn expired_maker
[ -f "$CA/self-signed.pem" ] || spawn self_signed_maker
[ -f "$CA/under-expired.pem" ] || spawn under_expired_maker
spawn "$here/make-role-fixtures.sh" "$OUT.tmp" "$CA"
wait_spawned
issuing_done

# Python's start alone can take seconds on a busy machine.
ports=()
for _ in $(seq 300); do
  mapfile -t ports < "$OUT.tmp/.ports"
  [ ${#ports[@]} -lt 4 ] || break
  sleep 0.1
done
rm -f "$OUT.tmp/.ports"
[ ${#ports[@]} -eq 4 ] || { echo "time-stamping server did not start" >&2; exit 1; }
declare -A port=([tsa]=${ports[0]} [other]=${ports[1]} [under-tsa]=${ports[2]} [forged]=${ports[3]})
at() { echo "http://127.0.0.1:${port[$1]}/"; }

sign() {  # signer out time [extra...]
  local who=$1 out=$2 time=$3
  shift 3
  osslsigncode sign -certs "$CA/$who.pem" -key "$CA/$who.key" -h sha256 -time "$time" "$@" \
    -in "$OUT.tmp/unsigned.exe" -out "$OUT.tmp/$out" >/dev/null
}
sign_with() {  # authority certificates key out: signed 2020-09-13
  osslsigncode sign -certs "$1/$2.pem" -key "$1/$3.key" -h sha256 -time 1600000000 \
    -in "$OUT.tmp/unsigned.exe" -out "$OUT.tmp/$4" >/dev/null
}
spawn sign kelmar kelmar.exe 1520431509
spawn sign other other.exe 1600000000
spawn sign expired expired.exe 1600000000
spawn sign_with "$FORGED" maker maker forged-maker.exe
spawn sign self-signed self-signed.exe 1600000000
spawn sign under-expired expired-intermediate.exe 1600000000
spawn sign_with "$UNPLANTED" maker-and-root maker untrusted-root.exe
spawn sign_with "$UNPLANTED" maker maker untrusted-leaf.exe
spawn sign kelmar timestamped.exe 1650000000 -ts "$(at tsa)"
spawn sign kelmar countersigned.exe 1650000000 -t "$(at tsa)"
spawn sign under-expired expired-intermediate-stamped.exe 1650000000 -ts "$(at tsa)"
spawn sign expired expired-stamped.exe 1600000000 -ts "$(at tsa)"
spawn sign kelmar codesign-stamped.exe 1650000000 -t "$(at other)"
spawn sign kelmar endentity-stamped.exe 1650000000 -ts "$(at under-tsa)"
spawn sign kelmar forged-stamp.exe 1650000000 -ts "$(at forged)"
wait_spawned
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
trap - EXIT

# The time each stamp states, as osslsigncode reads it ("MM/DD/YYYY hh:mm:ss",
# UTC): the reference of the counter-signer's time in the tests.
stamp_time() {  # stamped
  local when
  when=$(osslsigncode verify -in "$OUT.tmp/$1.exe" 2>/dev/null |
         sed -n 's/^[[:space:]]*Timestamp time: //p' | head -n1 || true)
  [ -n "$when" ] || { echo "no time stamp read from $1.exe" >&2; exit 1; }
  date -u -d "$when" '+%m/%d/%Y %H:%M:%S' >"$OUT.tmp/$1.stamp"
}
# The tampered copies, by one process:
#   tampered.exe      one byte inside the code section (covered by the signed digest)
#   *-broken.exe      one byte of the time-stamping authority's signature (the
#                     last 256-byte signature value in the file)
#   tampered-leaf.exe one letter of the signer certificate's common name
tampered() {
  python3 - "$here" "$OUT.tmp" "$CA/kelmar.pem" <<'PY'
import runpy, shutil, sys
tools, out, kelmar = sys.argv[1:4]
def run(script, *args):
    sys.argv = [script, *args]
    runpy.run_path(f"{tools}/{script}", run_name="__main__")
shutil.copyfile(f"{out}/kelmar.exe", f"{out}/tampered.exe")
run("flip-byte.py", f"{out}/tampered.exe")
for stamped in ("timestamped", "countersigned"):
    shutil.copyfile(f"{out}/{stamped}.exe", f"{out}/{stamped}-broken.exe")
    at = open(f"{out}/{stamped}.exe", "rb").read().rfind(b"\x04\x82\x01\x00") + 100
    run("flip-byte.py", f"{out}/{stamped}-broken.exe", str(at))
shutil.copyfile(f"{out}/kelmar.exe", f"{out}/tampered-leaf.exe")
run("tamper-leaf.py", f"{out}/tampered-leaf.exe", kelmar, "Kelmar Verozaru Inc.")
PY
}
debian_sample() {
  cp "$sample" "$OUT.tmp/debian-signed.efi"
  # What osslsigncode reads from it (signer, issuer, signing time in UTC as
  # "MM/DD/YYYY hh:mm:ss"): the reference the tests compare with, so a newer
  # package version needs no change to them.
  local info signer issuer when
  info=$(osslsigncode verify -in "$sample" 2>/dev/null || true)
  signer=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Subject: .*CN=\([^/]*\).*/\1/p' | head -n1)
  issuer=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Issuer : .*CN=\([^/]*\).*/\1/p' | head -n1)
  when=$(printf '%s\n' "$info" | sed -n 's/^[[:space:]]*Signing time: //p' | head -n1)
  when=$(date -u -d "$when" '+%m/%d/%Y %H:%M:%S')
  printf '%s\n%s\n%s\n' "$signer" "$issuer" "$when" > "$OUT.tmp/debian-signed.expected"
}
for stamped in timestamped countersigned; do spawn stamp_time "$stamped"; done
spawn tampered
spawn "$here/make-catalog-fixtures.sh" "$OUT.tmp" "$CA" "$FORGED"
[ ! -f "$sample" ] || spawn debian_sample
wait_spawned
fixture_mark "$OUT.tmp" "$digest"
rm -rf "$OUT" && mv "$OUT.tmp" "$OUT"
fixture_clock_report "signing fixtures: made in $OUT"
