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
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fixture-lib.sh
. "$here/fixture-lib.sh"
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
maker="/O=Kelmar Verozaru Inc./CN=Kelmar Verozaru Inc."
# The two intermediates with keys of their own, side by side; the leaves on
# the authority's shared signing key.
spawn new_request permits-other "/CN=Vostrel Test Intermediate Permitting Other Org"
spawn new_request plain-intermediate "/CN=Vostrel Test Intermediate"
[ -f signer.csr ] || spawn new_request signer "/CN=signer"
wait_spawned
issuing_start "$CA/.issuing-constrained"
spawn issue_cert permits-other "/CN=Vostrel Test Intermediate Permitting Other Org" \
  constrained.ext permits_other root permits-other.csr - - preserve
spawn issue_cert plain-intermediate "/CN=Vostrel Test Intermediate" constrained.ext \
  plain_authority root plain-intermediate.csr - - preserve
wait_spawned
spawn issue_cert nc-maker.tmp "$maker" constrained.ext codesign permits-other signer.csr - - preserve
spawn issue_cert undecodable-maker.tmp "$maker" constrained.ext codesign_undecodable_san \
  plain-intermediate signer.csr - - preserve
wait_spawned
issuing_done
cat nc-maker.tmp.pem permits-other.pem > nc-maker.pem
cp signer.key nc-maker.key
cat undecodable-maker.tmp.pem plain-intermediate.pem > undecodable-maker.pem.tmp
cp signer.key undecodable-maker.key
rm -f nc-maker.tmp.pem undecodable-maker.tmp.pem permits-other.csr plain-intermediate.csr
mv undecodable-maker.pem.tmp undecodable-maker.pem
