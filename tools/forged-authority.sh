#!/usr/bin/env bash
# Makes a forged authority in OUTDIR: a root that copies the subject and the
# subject key identifier of a genuine authority's root (GENUINE/root.pem) but
# holds a key of its own, and under it
#   maker.pem maker.key  "Kelmar Verozaru Inc." (O=Kelmar Verozaru Inc.), code signing
#   tsa.pem tsa.key      "Vostrel Test Time Stamping", time stamping only
# Nothing of it is ever planted in a prefix: a chain engine that builds by name
# and key identifier reaches the genuine root, whose key signed none of these.
# Idempotent like codesign-authority.sh.
#
#   tools/forged-authority.sh OUTDIR GENUINE_DIR
set -euo pipefail
OUT=${1:?usage: forged-authority.sh OUTDIR GENUINE_DIR}
GENUINE=$(readlink -f "${2:?usage: forged-authority.sh OUTDIR GENUINE_DIR}")
mkdir -p "$OUT"
cd "$OUT"
[ -f .complete ] && exit 0

subject=$(openssl x509 -in "$GENUINE/root.pem" -noout -subject -nameopt compat | sed 's/^subject=//')
keyid=$(openssl x509 -in "$GENUINE/root.pem" -noout -ext subjectKeyIdentifier | sed -n '2p' | tr -d ' ')
[ -n "$subject" ] && [ -n "$keyid" ] || { echo "genuine root has no subject or key id" >&2; exit 1; }

START=20150101000000Z
END=20450101000000Z
rm -rf ca-db && mkdir ca-db && : > ca-db/index.txt && echo 2000 > ca-db/serial
cat > ca.cnf <<CNF
[ ca ]
default_ca = forged_ca
[ forged_ca ]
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
subjectKeyIdentifier = $keyid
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

openssl genrsa -out root.key 2048 2>/dev/null
openssl req -new -key root.key -subj "$subject" -out root.csr
openssl ca -batch -config ca.cnf -selfsign -keyfile root.key -in root.csr -out root.pem \
  -extensions root_ext -startdate $START -enddate $END -notext 2>/dev/null
issue() {  # name subject extension
  openssl genrsa -out "$1.key" 2048 2>/dev/null
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in "$1.csr" -out "$1.pem" \
    -extensions "$3" -startdate $START -enddate $END -notext 2>/dev/null
}
issue maker "/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test" codesign_ext
issue tsa "/CN=Vostrel Test Time Stamping" tsa_ext
openssl x509 -in root.pem -outform DER -out root.der
rm -f ./*.csr
: > .complete
