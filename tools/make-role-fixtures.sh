#!/usr/bin/env bash
# Makes the signed test files of the certificate-role tests in OUTDIR (the
# signing fixtures' folder, which already holds unsigned.exe): one program per
# row, signed by a certificate of the code-signing test authority (CA_DIR,
# its root planted) through a chain where one certificate acts outside its
# role, and control rows that stay within theirs:
#   role-control.exe           root > intermediate (cA TRUE, keyCertSign) > code signing
#   role-pathlen-leaf.exe      root > intermediate (pathLenConstraint 0) > code signing
#   role-issuer-codesign.exe   root > intermediate whose EKU is code signing > code signing
#   role-ca-false.exe          root > intermediate with cA FALSE > code signing
#   role-no-constraints.exe    root > intermediate without basic constraints > code signing
#   role-pathlen-exceeded.exe  root > intermediate (pathLenConstraint 0) > intermediate
#                              > code signing
#   role-no-keycertsign.exe    root > intermediate whose key usage lacks keyCertSign
#                              > code signing
#   role-server-auth.exe       root > intermediate > a signer whose EKU is serverAuth only
#   role-issuer-server-auth.exe  root > intermediate whose EKU is serverAuth only
#                              > code signing (Windows intersects the issuers' EKUs)
#   role-no-digital-signature.exe  root > intermediate > code signing whose key usage
#                              lacks digitalSignature
#   role-endentity-maker.exe   root > the maker's own code-signing certificate (an end
#                              entity) > another "Kelmar Verozaru Inc."
#   role-critical-leaf.exe     root > intermediate > code signing with an extension
#                              nobody knows (1.3.6.1.4.1.55555.1.1) marked critical
#   role-critical-issuer.exe   root > intermediate with that critical extension > code
#                              signing
#   role-critical-known.exe    root > intermediate > code signing whose extended key
#                              usage, certificate policies and alternative name are
#                              marked critical (all of them known)
#   role-undecodable-eku.exe   root > intermediate > a signer whose extended key usage
#                              extension holds an OCTET STRING (DER:04:03:01:02:03)
#   role-lifetime.exe          root > intermediate > code signing and lifetime signing
#                              (1.3.6.1.4.1.311.10.3.13), valid 2015-2020, signed in
#                              2020 with an RFC 3161 time stamp of that time
#   role-stamped.exe           the same without lifetime signing (its stamp keeps it)
#   role-critical-tsa.exe      role-stamped.exe's signer, its time stamp made by a
#                              time-stamping certificate with the unknown critical
#                              extension
#   role-nc-permitted-maker.exe  root > intermediate whose critical name constraints
#                              permit only the directory name O=Other Org > "O=Kelmar
#                              Verozaru Inc., CN=Kelmar Verozaru Inc." (outside them)
#   role-nc-permitted-other.exe  the same intermediate > "O=Brannock Test Software Ltd."
#   role-nc-excluded-maker.exe   root > intermediate whose name constraints exclude
#                              O=Kelmar Verozaru Inc. and O=Brannock Test Software Ltd.
#                              > the maker's name
#   role-nc-excluded-other.exe   the same intermediate > "O=Brannock Test Software Ltd."
#   role-nc-inside.exe         the permitting intermediate > "O=Other Org, CN=Other Org
#                              Tools" (inside the permitted subtree)
#   role-nc-maker-after.exe    the permitting intermediate > "O=Other Org, O=Kelmar
#                              Verozaru Inc., CN=Kelmar Verozaru Inc." (inside; its
#                              first organisation is not the maker's)
#   role-nc-forms-inside.exe   root > intermediate permitting DNS kelmar-verozaru.test,
#                              e-mail at kelmar-verozaru.test and URIs under
#                              .kelmar-verozaru.test > the maker's name with an
#                              alternative name of each form inside them
#   role-nc-dns-out.exe, role-nc-email-out.exe, role-nc-uri-out.exe  the same
#                              intermediate > the maker's name with a DNS name, an
#                              e-mail address or a URI outside them
#   role-nc-unsupported.exe    root > intermediate whose critical name constraints
#                              permit only a registered id (a form not checked) > the
#                              maker's name
#   role-undecodable-bc.exe, role-undecodable-san.exe, role-undecodable-crldp.exe
#                              root > intermediate > the maker's name whose critical
#                              basic constraints, alternative name or CRL distribution
#                              points hold an OCTET STRING (DER:04:03:01:02:03)
#   role-undecodable-nc.exe    root > intermediate whose critical name constraints hold
#                              that OCTET STRING > the maker's name
#   role-ms-extensions.exe     root > intermediate > code signing, both carrying the
#                              certificate-template (1.3.6.1.4.1.311.21.7) and
#                              application-policies (1.3.6.1.4.1.311.21.10) extensions
#                              that real code-signing chains carry, not critical
#   role-nc-tsa.exe            role-stamped.exe's signer, its time stamp made by a
#                              time-stamping certificate of the permitting intermediate
#                              (outside its name constraints)
#   role-pc-require-missing.exe  root > intermediate with certificate policy
#                              1.3.6.1.4.1.55555.2.1 and requireExplicitPolicy 0 > the
#                              maker's name without any certificate policy
#   role-pc-require-held.exe   the same intermediate > the maker's name with that policy
#   role-pc-inhibit-any.exe    root > intermediate of anyPolicy, requireExplicitPolicy 0
#                              and inhibitAnyPolicy 0 > the maker's name of anyPolicy
#                              only
#   role-distrusted.exe        root > intermediate > the maker's name: within every
#                              role; the tests put its leaf among the disallowed
#                              certificates
#   roles/tsa-under-tsa.pem  a time-stamping certificate issued by the authority's
#                              own time-stamping one (an end entity), with it in
#                              tsa-under-tsa-certs.pem for the time-stamping server
#   role-control.cat, role-endentity-maker.cat, role-critical-leaf.cat, and
#   role-nc-*.cat, role-undecodable-*.cat, role-ms-extensions.cat  a catalog
#                              listing role-member.exe (unsigned.exe padded to a
#                              multiple of 8 bytes), signed by the chain of the row
#                              of that name
#   role-verdicts.txt          "file osslsigncode openssl" lines: pass or fail of
#                              `osslsigncode verify` and of `openssl verify` (OpenSSL's
#                              default purpose; it has no code-signing one before 3.2),
#                              both trusting the test root alone (and the time
#                              stamps' authority); for the catalogs,
#                              `osslsigncode verify -catalog` with role-member.exe
# The certificates are kept in CA_DIR/roles, made once per authority.
#
#   tools/make-role-fixtures.sh OUTDIR CA_DIR
set -euo pipefail
OUT=$(readlink -f "${1:?usage: make-role-fixtures.sh OUTDIR CA_DIR}")
CA=$(readlink -f "${2:?usage: make-role-fixtures.sh OUTDIR CA_DIR}")
ROLES="$CA/roles"
here=$(cd "$(dirname "$0")" && pwd)
START=20150101000000Z
END=20450101000000Z

# name subject extfile section issuer-name [start end]: a certificate of the
# issuer (one of these, or the authority's own), its subject kept in the
# order given (O before CN where a directory-name constraint reads it).
issue_from() {
  local issuer_cert="$ROLES/$5.pem" issuer_key="$ROLES/$5.key"
  local start=${6:-$START} end=${7:-$END}
  if [ ! -f "$issuer_cert" ]; then issuer_cert="$CA/$5.pem"; issuer_key="$CA/$5.key"; fi
  openssl genrsa -out "$ROLES/$1.key" 2048 2>/dev/null
  openssl req -new -key "$ROLES/$1.key" -subj "$2" -out "$ROLES/$1.csr"
  (cd "$CA" && openssl ca -batch -config ca.cnf -preserveDN -cert "$issuer_cert" \
     -keyfile "$issuer_key" -in "$ROLES/$1.csr" -out "$ROLES/$1.pem" -extfile "$ROLES/$3" \
     -extensions "$4" -startdate "$start" -enddate "$end" -notext 2>/dev/null)
  rm -f "$ROLES/$1.csr"
}

if [ ! -f "$ROLES/.complete" ]; then
  rm -rf "$ROLES" && mkdir -p "$ROLES"
  cat > "$ROLES/roles.ext" <<'EXT'
[ authority ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ authority_pathlen0 ]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ authority_codesign ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ authority_server_auth ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ not_authority ]
basicConstraints = critical, CA:false
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ no_constraints ]
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ no_keycertsign ]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ server_auth ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ time_stamping ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign_unknown_critical ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.4.1.55555.1.1 = critical, DER:05:00
[ authority_unknown_critical ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.4.1.55555.1.1 = critical, DER:05:00
[ codesign_known_critical ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, codeSigning
certificatePolicies = critical, 1.3.6.1.4.1.55555.2.1
subjectAltName = critical, email:codesign@kelmar-verozaru.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign_undecodable_eku ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
2.5.29.37 = DER:04:03:01:02:03
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign_lifetime ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning, 1.3.6.1.4.1.311.10.3.13
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ time_stamping_unknown_critical ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.4.1.55555.1.1 = critical, DER:05:00
[ no_digital_signature ]
basicConstraints = critical, CA:false
keyUsage = critical, keyEncipherment
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
  # name subject section issuer-name [start end]
  issue() { issue_from "$1" "$2" roles.ext "$3" "$4" "${5:-}" "${6:-}"; }
  maker="/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc."
  issue int-good "/CN=Vostrel Role Test Intermediate" authority root
  issue int-pathlen0 "/CN=Vostrel Role Test Intermediate pathLen 0" authority_pathlen0 root
  issue int-codesign "/CN=Vostrel Role Test Code Signing Intermediate" authority_codesign root
  issue int-server-auth "/CN=Vostrel Role Test Server Intermediate" authority_server_auth root
  issue int-ca-false "/CN=Vostrel Role Test Not An Authority" not_authority root
  issue int-no-constraints "/CN=Vostrel Role Test No Constraints" no_constraints root
  issue int-no-keycertsign "/CN=Vostrel Role Test No keyCertSign" no_keycertsign root
  issue int-below-pathlen0 "/CN=Vostrel Role Test Below pathLen 0" authority int-pathlen0
  issue control "$maker" codesign int-good
  issue pathlen-leaf "$maker" codesign int-pathlen0
  issue issuer-codesign "$maker" codesign int-codesign
  issue ca-false "$maker" codesign int-ca-false
  issue no-constraints "$maker" codesign int-no-constraints
  issue pathlen-exceeded "$maker" codesign int-below-pathlen0
  issue no-keycertsign "$maker" codesign int-no-keycertsign
  issue server-auth "$maker" server_auth int-good
  issue issuer-server-auth "$maker" codesign int-server-auth
  issue no-digital-signature "$maker" no_digital_signature int-good
  issue endentity-maker "$maker" codesign kelmar
  issue tsa-under-tsa "/CN=Vostrel Test Time Stamping" time_stamping tsa
  issue int-critical "/CN=Vostrel Role Test Critical Intermediate" authority_unknown_critical root
  issue critical-leaf "$maker" codesign_unknown_critical int-good
  issue critical-issuer "$maker" codesign int-critical
  issue critical-known "$maker" codesign_known_critical int-good
  issue undecodable-eku "$maker" codesign_undecodable_eku int-good
  # Valid 2015-2020: signed in 2020, expired since.
  issue lifetime "$maker" codesign_lifetime int-good $START 20201231000000Z
  issue stamped "$maker" codesign int-good $START 20201231000000Z
  issue tsa-critical "/CN=Vostrel Test Time Stamping" time_stamping_unknown_critical root
  cp "$CA/tsa.pem" "$ROLES/tsa-under-tsa-certs.pem"
  : > "$ROLES/.complete"
fi

# The profiles of the certificates made below (name constraints, undecodable
# and unlisted extensions, policies): written at every run, read by the
# blocks that make their certificates once.
cat > "$ROLES/more.ext" <<'EXT'
[ authority_nc_permit ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, permitted;dirName:dn_other
[ authority_nc_exclude ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, excluded;dirName:dn_maker, excluded;dirName:dn_brannock
[ authority_nc_forms ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, permitted;DNS:kelmar-verozaru.test, permitted;email:kelmar-verozaru.test, permitted;URI:.kelmar-verozaru.test
[ authority_nc_unsupported ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, permitted;RID:1.3.6.1.4.1.55555.3
[ authority_undecodable_nc ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
2.5.29.30 = critical, DER:04:03:01:02:03
[ authority_ms ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.4.1.311.21.7 = ASN1:SEQUENCE:ms_template
1.3.6.1.4.1.311.21.10 = ASN1:SEQUENCE:ms_policies
[ dn_other ]
O = Other Org
[ dn_maker ]
O = Kelmar Verozaru Inc.
[ dn_brannock ]
O = Brannock Test Software Ltd.
[ ms_template ]
template = OID:1.3.6.1.4.1.311.21.8.5555.1
major = INTEGER:100
minor = INTEGER:4
[ ms_policies ]
policy = SEQUENCE:ms_policy_codesign
[ ms_policy_codesign ]
id = OID:1.3.6.1.5.5.7.3.3
[ codesign ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign_ms ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
1.3.6.1.4.1.311.21.7 = ASN1:SEQUENCE:ms_template
1.3.6.1.4.1.311.21.10 = ASN1:SEQUENCE:ms_policies
[ codesign_san_inside ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:build.kelmar-verozaru.test, email:codesign@kelmar-verozaru.test, URI:https://www.kelmar-verozaru.test/tools
[ codesign_san_dns_out ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:kelmar-verozaru.example
[ codesign_san_email_out ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:codesign@kelmar-verozaru.example
[ codesign_san_uri_out ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:https://kelmar-verozaru.example/tools
[ codesign_undecodable_bc ]
2.5.29.19 = critical, DER:04:03:01:02:03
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
[ codesign_undecodable_crldp ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
2.5.29.31 = critical, DER:04:03:01:02:03
[ time_stamping ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ authority_require_explicit ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
policyConstraints = critical, requireExplicitPolicy:0
[ authority_inhibit_any ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.5.29.32.0
policyConstraints = critical, requireExplicitPolicy:0
inhibitAnyPolicy = critical, 0
[ codesign_policy ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
[ codesign_any_policy ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.5.29.32.0
EXT

# Name constraints, undecodable known extensions and extensions off the known
# list, kept apart from the certificates above (made once, with a mark of
# their own, so an authority made before them gains them).
if [ ! -f "$ROLES/.complete-names" ]; then
  named() { issue_from "$1" "$2" more.ext "$3" "$4"; }
  maker_first="/O=Kelmar Verozaru Inc./CN=Kelmar Verozaru Inc."
  brannock="/O=Brannock Test Software Ltd./CN=Brannock Test Software Ltd."
  maker="/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc."
  named int-nc-permit "/CN=Vostrel Role Test Permits Other Org" authority_nc_permit root
  named int-nc-exclude "/CN=Vostrel Role Test Excludes Makers" authority_nc_exclude root
  named int-nc-forms "/CN=Vostrel Role Test Permits Kelmar Names" authority_nc_forms root
  named int-nc-unsupported "/CN=Vostrel Role Test Permits A Registered Id" \
    authority_nc_unsupported root
  named int-undecodable-nc "/CN=Vostrel Role Test Undecodable Constraints" \
    authority_undecodable_nc root
  named int-ms "/CN=Vostrel Role Test Template Intermediate" authority_ms root
  named nc-permitted-maker "$maker_first" codesign int-nc-permit
  named nc-permitted-other "$brannock" codesign int-nc-permit
  named nc-excluded-maker "$maker_first" codesign int-nc-exclude
  named nc-excluded-other "$brannock" codesign int-nc-exclude
  named nc-inside "/O=Other Org/CN=Other Org Tools" codesign int-nc-permit
  named nc-maker-after "/O=Other Org/O=Kelmar Verozaru Inc./CN=Kelmar Verozaru Inc." codesign \
    int-nc-permit
  named nc-forms-inside "$maker" codesign_san_inside int-nc-forms
  named nc-dns-out "$maker" codesign_san_dns_out int-nc-forms
  named nc-email-out "$maker" codesign_san_email_out int-nc-forms
  named nc-uri-out "$maker" codesign_san_uri_out int-nc-forms
  named nc-unsupported "$maker" codesign int-nc-unsupported
  named undecodable-bc "$maker" codesign_undecodable_bc int-good
  named undecodable-san "$maker" codesign_undecodable_san int-good
  named undecodable-crldp "$maker" codesign_undecodable_crldp int-good
  named undecodable-nc "$maker" codesign int-undecodable-nc
  named ms-extensions "$maker" codesign_ms int-ms
  named tsa-nc "/CN=Vostrel Test Time Stamping" time_stamping int-nc-permit
  cat "$ROLES/tsa-nc.pem" "$ROLES/int-nc-permit.pem" > "$ROLES/tsa-nc-certs.pem"
  : > "$ROLES/.complete-names"
fi

# Policy constraints: made once, with a mark of their own.
if [ ! -f "$ROLES/.complete-policies" ]; then
  policied() { issue_from "$1" "$2" more.ext "$3" "$4"; }
  maker="/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc."
  policied int-require-explicit "/CN=Vostrel Role Test Requires A Policy" \
    authority_require_explicit root
  policied int-inhibit-any "/CN=Vostrel Role Test Inhibits anyPolicy" authority_inhibit_any root
  policied pc-require-missing "$maker" codesign int-require-explicit
  policied pc-require-held "$maker" codesign_policy int-require-explicit
  policied pc-inhibit-any "$maker" codesign_any_policy int-inhibit-any
  : > "$ROLES/.complete-policies"
fi

# A leaf of its own for the disallowed-store test (no other test uses it).
if [ ! -f "$ROLES/.complete-distrust" ]; then
  issue_from distrusted "/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc." more.ext codesign \
    int-good
  : > "$ROLES/.complete-distrust"
fi

# row: leaf certificates... (leaf first, the intermediates up to the root)
rows=(
  "control:control int-good"
  "pathlen-leaf:pathlen-leaf int-pathlen0"
  "issuer-codesign:issuer-codesign int-codesign"
  "ca-false:ca-false int-ca-false"
  "no-constraints:no-constraints int-no-constraints"
  "pathlen-exceeded:pathlen-exceeded int-below-pathlen0 int-pathlen0"
  "no-keycertsign:no-keycertsign int-no-keycertsign"
  "server-auth:server-auth int-good"
  "issuer-server-auth:issuer-server-auth int-server-auth"
  "no-digital-signature:no-digital-signature int-good"
  "endentity-maker:endentity-maker kelmar"
  "critical-leaf:critical-leaf int-good"
  "critical-issuer:critical-issuer int-critical"
  "critical-known:critical-known int-good"
  "undecodable-eku:undecodable-eku int-good"
  "lifetime:lifetime int-good:tsa"
  "stamped:stamped int-good:tsa"
  "critical-tsa:stamped int-good:tsa-critical"
  "nc-permitted-maker:nc-permitted-maker int-nc-permit"
  "nc-permitted-other:nc-permitted-other int-nc-permit"
  "nc-excluded-maker:nc-excluded-maker int-nc-exclude"
  "nc-excluded-other:nc-excluded-other int-nc-exclude"
  "nc-inside:nc-inside int-nc-permit"
  "nc-maker-after:nc-maker-after int-nc-permit"
  "nc-forms-inside:nc-forms-inside int-nc-forms"
  "nc-dns-out:nc-dns-out int-nc-forms"
  "nc-email-out:nc-email-out int-nc-forms"
  "nc-uri-out:nc-uri-out int-nc-forms"
  "nc-unsupported:nc-unsupported int-nc-unsupported"
  "undecodable-bc:undecodable-bc int-good"
  "undecodable-san:undecodable-san int-good"
  "undecodable-crldp:undecodable-crldp int-good"
  "undecodable-nc:undecodable-nc int-undecodable-nc"
  "ms-extensions:ms-extensions int-ms"
  "nc-tsa:stamped int-good:tsa-nc"
  "pc-require-missing:pc-require-missing int-require-explicit"
  "pc-require-held:pc-require-held int-require-explicit"
  "pc-inhibit-any:pc-inhibit-any int-inhibit-any"
  "distrusted:distrusted int-good"
)
pem() { if [ -f "$ROLES/$1.pem" ]; then echo "$ROLES/$1.pem"; else echo "$CA/$1.pem"; fi; }
key() { if [ -f "$ROLES/$1.key" ]; then echo "$ROLES/$1.key"; else echo "$CA/$1.key"; fi; }
: > "$OUT/role-verdicts.txt"
for row in "${rows[@]}"; do
  # name:certificates[:time-stamping authority]
  name=${row%%:*}
  rest=${row#*:}
  certlist=${rest%%:*}
  stamp=
  [ "$rest" = "$certlist" ] || stamp=${rest#*:}
  read -r -a certs <<< "$certlist"
  signer=${certs[0]}
  chain="$ROLES/$name-chain.pem"
  untrusted="$ROLES/$name-untrusted.pem"
  : > "$chain"
  : > "$untrusted"
  for c in "${certs[@]}"; do cat "$(pem "$c")" >> "$chain"; done
  for c in "${certs[@]:1}"; do cat "$(pem "$c")" >> "$untrusted"; done
  stamping=()
  if [ -n "$stamp" ]; then
    # The authority's own time stamp, stating the signing time.
    # (with the authorities under the root that issued it, when it has some)
    stamp_certs=$(pem "$stamp")
    [ ! -f "$ROLES/$stamp-certs.pem" ] || stamp_certs="$ROLES/$stamp-certs.pem"
    stamping=(-TSA-certs "$stamp_certs" -TSA-key "$(key "$stamp")" -TSA-time 1600000000)
  fi
  osslsigncode sign -certs "$chain" -key "$(key "$signer")" -h sha256 -time 1600000000 \
    "${stamping[@]}" -in "$OUT/unsigned.exe" -out "$OUT/role-$name.exe" >/dev/null
  if osslsigncode verify -in "$OUT/role-$name.exe" -CAfile "$CA/root.pem" \
       -TSA-CAfile "$CA/root.pem" >/dev/null 2>&1; then
    tool=pass
  else
    tool=fail
  fi
  if openssl verify -CAfile "$CA/root.pem" -untrusted "$untrusted" "$(pem "$signer")" \
       >/dev/null 2>&1; then
    ssl=pass
  else
    ssl=fail
  fi
  echo "role-$name.exe $tool $ssl" >> "$OUT/role-verdicts.txt"
done

# The same chains signing a catalog: its members are valid only when they are.
cp "$OUT/unsigned.exe" "$OUT/role-member.exe"
python3 -c 'import os, sys; p = sys.argv[1]; open(p, "ab").write(b"\0" * (-os.path.getsize(p) % 8))' \
  "$OUT/role-member.exe"
python3 "$here/make-catalog.py" "$OUT/role-catalog.tmp" "$OUT/role-member.exe"
for name in control endentity-maker critical-leaf nc-permitted-maker nc-permitted-other \
    nc-excluded-maker nc-excluded-other nc-inside nc-maker-after nc-forms-inside nc-dns-out \
    nc-unsupported undecodable-bc undecodable-san undecodable-crldp undecodable-nc \
    ms-extensions pc-require-missing; do
  osslsigncode sign -certs "$ROLES/$name-chain.pem" -key "$ROLES/$name.key" -h sha256 \
    -time 1600000000 -in "$OUT/role-catalog.tmp" -out "$OUT/role-$name.cat" >/dev/null
  if osslsigncode verify -catalog "$OUT/role-$name.cat" -in "$OUT/role-member.exe" \
       -CAfile "$CA/root.pem" >/dev/null 2>&1; then
    tool=pass
  else
    tool=fail
  fi
  ssl=$(sed -n "s/^role-$name\.exe [a-z]* //p" "$OUT/role-verdicts.txt")
  echo "role-$name.cat $tool $ssl" >> "$OUT/role-verdicts.txt"
done
rm -f "$OUT/role-catalog.tmp"

# URI name constraints, a certificate carrying name constraints twice, the
# valid policy tree and its counters, and a time-stamping authority below an
# intermediate of its own (its leaf and that intermediate are what the tests
# put among the disallowed certificates). One block, its certificates made
# once with a mark of their own; each row is recorded in
# role-edge-verdicts.txt as "file osslsigncode openssl", the openssl verdict
# that of `openssl verify -policy_check -policy 2.5.29.32.0`:
#   role-uri-host.exe, role-uri-host-below.exe  root > intermediate permitting
#                              URI:example.com (one host) > the maker's name with
#                              URI http://example.com/x, or http://sub.example.com/x
#   role-uri-ipv6.exe          the same intermediate > URI http://[2001:db8::1]/
#   role-uri-excluded-below.exe, role-uri-excluded-userinfo.exe,
#   role-uri-excluded-no-host.exe  root > intermediate excluding URI:example.com >
#                              URI http://sub.example.com/x, http://u:p@EXAMPLE.com:8080/x,
#                              urn:example.com
#   role-nc-twice.exe          root > intermediate with name constraints twice (DNS
#                              build.kelmar-verozaru.test, then the wider
#                              kelmar-verozaru.test) > DNS www.kelmar-verozaru.test
#   role-policy-chained-p2.exe, role-policy-chained-p1.exe  root > CA1 (P1, P2;
#                              requireExplicitPolicy 0) > CA2 (P1, P2; mappings P1:P2
#                              and P2:P3) > the maker's name with P2, or with P1
#   role-policy-map-any.exe    root > intermediate (P1; mapping P1:anyPolicy) > P1
#   role-policy-si-leaf-any.exe  root > intermediate (anyPolicy, requireExplicitPolicy
#                              0, inhibitAnyPolicy 0) > a self-issued leaf (the
#                              intermediate's name) of anyPolicy
#   role-policy-si-int-any.exe the same intermediate > a self-issued intermediate of
#                              anyPolicy > the maker's name with P1
#   role-policy-si-req2.exe    root > intermediate (P1, requireExplicitPolicy 2) > a
#                              self-issued intermediate (P1) > the maker's name
#                              without policies
#   role-policy-req1-req3.exe  root > intermediate (P1, requireExplicitPolicy 1) >
#                              intermediate (P1, requireExplicitPolicy 3) > the maker's
#                              name without policies
#   role-tsa-chain.exe, role-tsa-chain-expired.exe  role-control.exe's and
#                              role-stamped.exe's signers, stamped by a time-stamping
#                              certificate below an intermediate of its own
if [ ! -f "$ROLES/.complete-edges" ]; then
  cat > "$ROLES/edges.ext" <<'EXT'
[ ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ ca_uri_host ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, permitted;URI:example.com
[ ca_uri_excluded ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, excluded;URI:example.com
[ ca_nc_twice ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, permitted;DNS:build.kelmar-verozaru.test
# Named 2.5.29.30 afterwards (tools/rename-extension.py).
2.5.29.99 = critical, ASN1:SEQUENCE:nc_wide
[ nc_wide ]
permitted = IMPLICIT:0,SEQUENCE:nc_wide_subtrees
[ nc_wide_subtrees ]
subtree = SEQUENCE:nc_wide_subtree
[ nc_wide_subtree ]
base = IMPLICIT:2,IA5STRING:kelmar-verozaru.test
[ ca_p1p2_require0 ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1, 1.3.6.1.4.1.55555.2.2
policyConstraints = critical, requireExplicitPolicy:0
[ ca_chained_mappings ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1, 1.3.6.1.4.1.55555.2.2
policyMappings = critical, 1.3.6.1.4.1.55555.2.1:1.3.6.1.4.1.55555.2.2, 1.3.6.1.4.1.55555.2.2:1.3.6.1.4.1.55555.2.3
[ ca_map_any ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
policyMappings = critical, 1.3.6.1.4.1.55555.2.1:2.5.29.32.0
[ ca_any_inhibit_any ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.5.29.32.0
policyConstraints = critical, requireExplicitPolicy:0
inhibitAnyPolicy = critical, 0
[ ca_any ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.5.29.32.0
[ ca_p1 ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
[ ca_p1_require1 ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
policyConstraints = critical, requireExplicitPolicy:1
[ ca_p1_require2 ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
policyConstraints = critical, requireExplicitPolicy:2
[ ca_p1_require3 ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
policyConstraints = critical, requireExplicitPolicy:3
[ codesign ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ codesign_uri_host ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:http://example.com/x
[ codesign_uri_below ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:http://sub.example.com/x
[ codesign_uri_ipv6 ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:http://[2001:db8::1]/
[ codesign_uri_userinfo ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:http://u:p@EXAMPLE.com:8080/x
[ codesign_uri_no_host ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:urn:example.com
[ codesign_dns_www ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:www.kelmar-verozaru.test
[ codesign_p1 ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
[ codesign_p2 ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.2
[ codesign_any ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.5.29.32.0
[ time_stamping ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
  edge() { issue_from "$1" "$2" edges.ext "$3" "$4"; }
  maker="/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc."
  inhibit="/CN=Vostrel Edge Test Inhibits anyPolicy"
  require2="/CN=Vostrel Edge Test Requires A Policy After Two"
  edge int-uri-host "/CN=Vostrel Edge Test Permits One URI Host" ca_uri_host root
  edge int-uri-excluded "/CN=Vostrel Edge Test Excludes One URI Host" ca_uri_excluded root
  edge int-nc-twice "/CN=Vostrel Edge Test Constrains Names Twice" ca_nc_twice root
  python3 "$here/rename-extension.py" "$ROLES/int-nc-twice.pem" "$CA/root.key" 2.5.29.99 2.5.29.30
  edge int-pol-p1p2 "/CN=Vostrel Edge Test Requires P1 Or P2" ca_p1p2_require0 root
  edge int-pol-chained "/CN=Vostrel Edge Test Maps P1 To P2 To P3" ca_chained_mappings int-pol-p1p2
  edge int-pol-map-any "/CN=Vostrel Edge Test Maps P1 To anyPolicy" ca_map_any root
  edge int-pol-inhibit-any "$inhibit" ca_any_inhibit_any root
  edge int-pol-si-any "$inhibit" ca_any int-pol-inhibit-any
  edge int-pol-require2 "$require2" ca_p1_require2 root
  edge int-pol-si-require2 "$require2" ca_p1 int-pol-require2
  edge int-pol-require1 "/CN=Vostrel Edge Test Requires A Policy After One" ca_p1_require1 root
  edge int-pol-require3 "/CN=Vostrel Edge Test Requires A Policy After Three" ca_p1_require3 \
    int-pol-require1
  edge int-tsa "/CN=Vostrel Edge Test Time Stamping Intermediate" ca root
  edge tsa-chain "/CN=Vostrel Edge Test Time Stamping" time_stamping int-tsa
  cat "$ROLES/tsa-chain.pem" "$ROLES/int-tsa.pem" > "$ROLES/tsa-chain-certs.pem"
  edge uri-host "$maker" codesign_uri_host int-uri-host
  edge uri-host-below "$maker" codesign_uri_below int-uri-host
  edge uri-ipv6 "$maker" codesign_uri_ipv6 int-uri-host
  edge uri-excluded-below "$maker" codesign_uri_below int-uri-excluded
  edge uri-excluded-userinfo "$maker" codesign_uri_userinfo int-uri-excluded
  edge uri-excluded-no-host "$maker" codesign_uri_no_host int-uri-excluded
  edge nc-twice "$maker" codesign_dns_www int-nc-twice
  edge policy-chained-p2 "$maker" codesign_p2 int-pol-chained
  edge policy-chained-p1 "$maker" codesign_p1 int-pol-chained
  edge policy-map-any "$maker" codesign_p1 int-pol-map-any
  edge policy-si-leaf-any "$inhibit" codesign_any int-pol-inhibit-any
  edge policy-si-int-any "$maker" codesign_p1 int-pol-si-any
  edge policy-si-req2 "$maker" codesign int-pol-si-require2
  edge policy-req1-req3 "$maker" codesign int-pol-require3
  : > "$ROLES/.complete-edges"
fi
edge_rows=(
  "uri-host:uri-host int-uri-host"
  "uri-host-below:uri-host-below int-uri-host"
  "uri-ipv6:uri-ipv6 int-uri-host"
  "uri-excluded-below:uri-excluded-below int-uri-excluded"
  "uri-excluded-userinfo:uri-excluded-userinfo int-uri-excluded"
  "uri-excluded-no-host:uri-excluded-no-host int-uri-excluded"
  "nc-twice:nc-twice int-nc-twice"
  "policy-chained-p2:policy-chained-p2 int-pol-chained int-pol-p1p2"
  "policy-chained-p1:policy-chained-p1 int-pol-chained int-pol-p1p2"
  "policy-map-any:policy-map-any int-pol-map-any"
  "policy-si-leaf-any:policy-si-leaf-any int-pol-inhibit-any"
  "policy-si-int-any:policy-si-int-any int-pol-si-any int-pol-inhibit-any"
  "policy-si-req2:policy-si-req2 int-pol-si-require2 int-pol-require2"
  "policy-req1-req3:policy-req1-req3 int-pol-require3 int-pol-require1"
  "tsa-chain:control int-good:tsa-chain"
  "tsa-chain-expired:stamped int-good:tsa-chain"
)
: > "$OUT/role-edge-verdicts.txt"
for row in "${edge_rows[@]}"; do
  name=${row%%:*}
  rest=${row#*:}
  certlist=${rest%%:*}
  stamp=
  [ "$rest" = "$certlist" ] || stamp=${rest#*:}
  read -r -a certs <<< "$certlist"
  cat /dev/null > "$ROLES/edge-$name-chain.pem"
  cat /dev/null > "$ROLES/edge-$name-untrusted.pem"
  for c in "${certs[@]}"; do cat "$(pem "$c")" >> "$ROLES/edge-$name-chain.pem"; done
  for c in "${certs[@]:1}"; do cat "$(pem "$c")" >> "$ROLES/edge-$name-untrusted.pem"; done
  stamping=()
  [ -z "$stamp" ] || stamping=(-TSA-certs "$ROLES/$stamp-certs.pem" -TSA-key "$(key "$stamp")"
                               -TSA-time 1600000000)
  osslsigncode sign -certs "$ROLES/edge-$name-chain.pem" -key "$(key "${certs[0]}")" -h sha256 \
    -time 1600000000 "${stamping[@]}" -in "$OUT/unsigned.exe" -out "$OUT/role-$name.exe" \
    >/dev/null
  tool=fail
  ssl=fail
  osslsigncode verify -in "$OUT/role-$name.exe" -CAfile "$CA/root.pem" -TSA-CAfile "$CA/root.pem" \
    >/dev/null 2>&1 && tool=pass
  openssl verify -policy_check -policy 2.5.29.32.0 -CAfile "$CA/root.pem" \
    -untrusted "$ROLES/edge-$name-untrusted.pem" "$(pem "${certs[0]}")" >/dev/null 2>&1 && ssl=pass
  echo "role-$name.exe $tool $ssl" >> "$OUT/role-edge-verdicts.txt"
done
