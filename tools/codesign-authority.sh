#!/usr/bin/env bash
# Makes the code-signing test authority: a root, two code-signing publishers
# and a time-stamping authority, as PEM files (and the root as DER) in OUTDIR.
# Idempotent: an existing authority is kept, so every signed test file of one
# build chains to the same root. Planting the root in a Wine prefix's
# LocalMachine "Root" store is a separate step (plant-test-root.sh), done by a
# process of its own before any program that verifies starts.
#
#   tools/codesign-authority.sh OUTDIR
#   tools/codesign-authority.sh OUTDIR "ROOT CN" NAME=SUBJECT...
#
# The second form makes another authority: a root of that common name and one
# code-signing certificate NAME.pem/NAME.key per NAME=SUBJECT, with the same
# validity and extensions as below (a NAME of "tsa" gets a time-stamping one).
#
#   tools/codesign-authority.sh OUTDIR --imitate GENUINE_DIR NAME=SUBJECT...
#
# The third form is a forgery for tests: its root copies the subject and the
# subject key identifier of GENUINE_DIR/root.pem with a key of its own. Never
# planted: a chain engine that finds an issuer by name and key identifier
# alone reaches the genuine root, whose key signed none of its certificates.
#
# Files: root.pem root.der root.key
#        kelmar.pem kelmar.key   "Kelmar Verozaru Inc." (e-mail codesign@kelmar-verozaru.test)
#        other.pem other.key     "Brannock Test Software Ltd."
#        tsa.pem tsa.key         "Vostrel Test Time Stamping" (time-stamping only)
# Every certificate is valid from 2015-01-01 to 2045-01-01, so signatures
# dated anywhere in between chain to a certificate valid at that time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fixture-lib.sh
. "$here/fixture-lib.sh"
OUT=${1:?usage: codesign-authority.sh OUTDIR ["ROOT CN" NAME=SUBJECT...]}
shift
ROOT_SUBJECT="/CN=Vostrel Code Signing Test Root"
ROOT_KEYID=hash
if [ "${1:-}" = --imitate ]; then
  GENUINE=$(readlink -f "${2:?usage: codesign-authority.sh OUTDIR --imitate GENUINE_DIR NAME=SUBJECT...}")
  shift 2
  ROOT_SUBJECT=$(openssl x509 -in "$GENUINE/root.pem" -noout -subject -nameopt compat | sed 's/^subject=//')
  ROOT_KEYID=$(openssl x509 -in "$GENUINE/root.pem" -noout -ext subjectKeyIdentifier | sed -n '2p' | tr -d ' ')
  [ -n "$ROOT_SUBJECT" ] && [ -n "$ROOT_KEYID" ] || { echo "genuine root has no subject or key id" >&2; exit 1; }
  LEAVES=("$@")
elif [ $# -gt 0 ]; then
  ROOT_SUBJECT="/CN=$1"
  shift
  LEAVES=("$@")
else
  LEAVES=()
fi
mkdir -p "$OUT"
cd "$OUT"
if [ ${#LEAVES[@]} -eq 0 ]; then
  [ -f tsa.pem ] && [ -f root.der ] && exit 0
else
  [ -f .complete ] && [ -f root.der ] && exit 0
fi

START=20150101000000Z
END=20450101000000Z
rm -rf ca-db && mkdir ca-db && : > ca-db/index.txt && echo 1000 > ca-db/serial
cat > ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = ca-db
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
organizationName = optional
emailAddress = optional
[ root_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = $ROOT_KEYID
[ codesign_ext ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ tsa_ext ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

if [ ${#LEAVES[@]} -eq 0 ]; then
  LEAVES=("kelmar=/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test"
          "other=/CN=Brannock Test Software Ltd./O=Brannock Test Software Ltd."
          "tsa=/CN=Vostrel Test Time Stamping")
  MARK=
else
  MARK=.complete
fi
# Every key (with its request) at once, side by side: the bulk of the work.
spawn new_request root "$ROOT_SUBJECT"
for leaf in "${LEAVES[@]}"; do spawn new_request "${leaf%%=*}" "${leaf#*=}"; done
wait_spawned

openssl ca -batch -config ca.cnf -selfsign -keyfile root.key -in root.csr -out root.pem \
  -extensions root_ext -startdate $START -enddate $END -notext 2>/dev/null
for leaf in "${LEAVES[@]}"; do
  name=${leaf%%=*}
  extension=codesign_ext
  [ "$name" != tsa ] || extension=tsa_ext
  openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in "$name.csr" \
    -out "$name.pem" -extensions "$extension" -startdate $START -enddate $END -notext 2>/dev/null
done

openssl x509 -in root.pem -outform DER -out root.der
rm -f ./*.csr
[ -z "$MARK" ] || : > "$MARK"
