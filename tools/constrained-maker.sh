#!/usr/bin/env bash
# Makes, in the code-signing test authority's folder CA_DIR, two "Kelmar
# Verozaru Inc." signing certificates under its root that must not count as
# the maker (each PEM holds the leaf and then its intermediate):
#   nc-maker.pem/.key          issued by an intermediate whose critical name
#                              constraints permit only the directory name
#                              O=Other Org: the maker's name lies outside them
#   undecodable-maker.pem/.key an ordinary intermediate's leaf whose critical
#                              alternative-name extension holds an OCTET STRING
# Idempotent: made once per authority.
#
#   tools/constrained-maker.sh CA_DIR
set -euo pipefail
CA=$(readlink -f "${1:?usage: constrained-maker.sh CA_DIR}")
[ -f "$CA/undecodable-maker.pem" ] && exit 0
cd "$CA"
cat > constrained.ext <<'EXT'
[ permits_other ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, permitted;dirName:dn_other
[ dn_other ]
O = Other Org
[ plain_authority ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign_undecodable_san ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
2.5.29.17 = critical, DER:04:03:01:02:03
EXT
issue() {  # name subject section issuer
  openssl genrsa -out "$1.key" 2048 2>/dev/null
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  openssl ca -batch -config ca.cnf -preserveDN -cert "$4.pem" -keyfile "$4.key" -in "$1.csr" \
    -out "$1.pem" -extfile constrained.ext -extensions "$3" -startdate 20150101000000Z \
    -enddate 20450101000000Z -notext 2>/dev/null
  rm -f "$1.csr"
}
maker="/O=Kelmar Verozaru Inc./CN=Kelmar Verozaru Inc."
issue permits-other "/CN=Vostrel Test Intermediate Permitting Other Org" permits_other root
issue plain-intermediate "/CN=Vostrel Test Intermediate" plain_authority root
issue nc-maker.tmp "$maker" codesign permits-other
issue undecodable-maker.tmp "$maker" codesign_undecodable_san plain-intermediate
cat nc-maker.tmp.pem permits-other.pem > nc-maker.pem
mv nc-maker.tmp.key nc-maker.key
cat undecodable-maker.tmp.pem plain-intermediate.pem > undecodable-maker.pem.tmp
mv undecodable-maker.tmp.key undecodable-maker.key
rm -f nc-maker.tmp.pem undecodable-maker.tmp.pem
mv undecodable-maker.pem.tmp undecodable-maker.pem
