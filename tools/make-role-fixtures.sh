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
# URI name constraints, a certificate carrying name constraints twice, the
# valid policy tree and its counters, and a time-stamping authority below an
# intermediate of its own (its leaf and that intermediate are what the tests
# put among the disallowed certificates). Each row is recorded in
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
#   role-uri-backslash.exe     the permitting intermediate > URI
#                              http://evil.test\@example.com/ (no host by RFC 3986's
#                              grammar; a browser reads evil.test)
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
#   role-nc-rdn-permitted.exe, role-nc-rdn-excluded.exe  root > intermediate
#                              permitting, or excluding, the directory name "O=Kelmar
#                              Verozaru Inc., CN=Kelmar Verozaru Inc." > the maker's
#                              organisation, then one RDN of two attributes: that CN
#                              and OU=Other Tools Of The Kelmar Group (the CN encoded
#                              first)
#   role-policy-map-then-any.exe  root > intermediate (P1; mapping P1:P2;
#                              requireExplicitPolicy 0) > intermediate of anyPolicy >
#                              the maker's name with P2
#   role-policy-inhibit-1-5.exe  root > intermediate (anyPolicy, requireExplicitPolicy
#                              0, inhibitAnyPolicy 1) > intermediate (anyPolicy,
#                              inhibitAnyPolicy 5) > the maker's name of anyPolicy
#   role-mail-excluded-other.exe  root > intermediate excluding the mail host
#                              example.com > the maker's name with e-mail address
#                              user@evil.test (outside it)
#   role-mail-no-local.exe, role-mail-beside.exe, role-mail-bare-host.exe,
#   role-mail-root-dot.exe     the same intermediate > the maker's name with e-mail
#                              address @example.com (no local part); user@evil.test
#                              and @example.com; example.com (no "@");
#                              user@example.com. (the DNS root's dot)
#   role-mail-subject-no-local.exe  the same intermediate > the maker's name with
#                              emailAddress=@example.com in the subject and no
#                              alternative name
#   role-dns-nul.exe, role-dns-port.exe  root > intermediate excluding DNS
#                              example.com > the maker's name with DNS name
#                              "example.com" and a NUL, or example.com:443 (no host
#                              names)
#   role-mail-subject-nul.exe, role-mail-subject-inside.exe  the intermediate
#                              permitting Kelmar names > the maker's name with
#                              emailAddress=codesign@kelmar-verozaru.test and a NUL
#                              (inside the DER string), or without it
#   role-nc-rdn-permitted-nul.exe, role-nc-rdn-permitted-plain.exe  the intermediate
#                              permitting the maker's directory name > the maker's
#                              name with O=Kelmar Verozaru Inc. and a NUL, or without it
#   role-nul-organisation.exe  root > intermediate > the maker's name with O=Kelmar
#                              Verozaru Inc. and a NUL, and emailAddress
#                              codesign@kelmar-verozaru.test, a NUL, evil.test
#   role-mail-no-local-base.exe, role-mail-no-local-base-other.exe  root >
#                              intermediate excluding the mail base @example.com (no
#                              local part: no base of RFC 5280's three forms) > the
#                              maker's name with e-mail address user@example.com, or
#                              user@evil.test
#   role-uri-excluded-empty-label.exe, role-uri-excluded-leading-dot.exe  the
#                              intermediate excluding URI:example.com > URI
#                              http://example.com../, or http://.example.com/ (empty
#                              labels: no host name)
#   role-nc-uri-empty-label.exe  the intermediate permitting Kelmar names > URI
#                              https://a..kelmar-verozaru.test/
# The certificates are kept in CA_DIR/roles, each made once per authority (a
# row added later is made on the next run). Every issuer has a key of its own;
# the leaves share one key per role (one for signing code, one for stamping
# times) unless the table gives them their own. Independent certificates and
# rows are made side by side (FIXTURE_JOBS at once, tools/fixture-lib.sh).
#
#   tools/make-role-fixtures.sh OUTDIR CA_DIR
set -euo pipefail
OUT=$(readlink -f "${1:?usage: make-role-fixtures.sh OUTDIR CA_DIR}")
CA=$(readlink -f "${2:?usage: make-role-fixtures.sh OUTDIR CA_DIR}")
ROLES="$CA/roles"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fixture-lib.sh
. "$here/fixture-lib.sh"
mkdir -p "$ROLES"

# The profiles of the certificates (sections of roles.ext and more.ext):
# written at every run, read when a certificate is made.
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
cat > "$ROLES/edges.ext" <<'EXT'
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
# Named 2.5.29.30 once made (tools/resign-certificate.py).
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
[ codesign_uri_backslash ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
# The configuration's escape: one backslash in the name.
subjectAltName = URI:http://evil.test\\@example.com/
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
[ ca_nc_rdn_permit ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, permitted;dirName:dn_maker_cn
[ ca_nc_rdn_exclude ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, excluded;dirName:dn_maker_cn
[ dn_maker_cn ]
O = Kelmar Verozaru Inc.
CN = Kelmar Verozaru Inc.
[ ca_p1_map_p2_require0 ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 1.3.6.1.4.1.55555.2.1
policyMappings = critical, 1.3.6.1.4.1.55555.2.1:1.3.6.1.4.1.55555.2.2
policyConstraints = critical, requireExplicitPolicy:0
[ ca_any_inhibit_any_1 ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.5.29.32.0
policyConstraints = critical, requireExplicitPolicy:0
inhibitAnyPolicy = critical, 1
[ ca_any_inhibit_any_5 ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = 2.5.29.32.0
inhibitAnyPolicy = critical, 5
[ ca_mail_excluded ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, excluded;email:example.com
[ ca_dns_excluded ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, excluded;DNS:example.com
[ codesign_mail_other ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:user@evil.test
[ codesign_mail_no_local ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:@example.com
[ codesign_mail_beside ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:user@evil.test, email:@example.com
[ codesign_mail_bare_host ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:example.com
[ codesign_mail_root_dot ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:user@example.com.
[ codesign_dns_nul ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
# A configuration's text holds no NUL: the name "example.com" and a NUL as hex.
2.5.29.17 = ASN1:SEQUENCE:san_dns_nul
[ san_dns_nul ]
dns = IMPLICIT:2,FORMAT:HEX,OCTETSTRING:6578616d706c652e636f6d00
[ codesign_dns_port ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:example.com:443
[ ca_mail_no_local_excluded ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical, excluded;email:@example.com
[ codesign_mail_user ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:user@example.com
[ codesign_uri_empty_label ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:http://example.com../
[ codesign_uri_leading_dot ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:http://.example.com/
[ codesign_uri_inner_empty_label ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = URI:https://a..kelmar-verozaru.test/
EXT

# The certificates, one a line:
#   name  issuer  profile  key  validity  subject
# The issuer is another line's name or a certificate of the authority (root,
# kelmar, tsa); the profile a section of roles.ext or more.ext. A line that
# starts with # is a comment. Key "own" is a
# key of its own (every issuer, and a leaf that a test needs apart); "signer"
# and "stamper" are the keys that every code-signing and every time-stamping
# leaf shares. Validity is START/END, or "-" for 2015-2045. Subjects keep the
# order given (O before CN where a directory-name constraint reads it).
maker="/CN=Kelmar Verozaru Inc./O=Kelmar Verozaru Inc."
maker_first="/O=Kelmar Verozaru Inc./CN=Kelmar Verozaru Inc."
brannock="/O=Brannock Test Software Ltd./CN=Brannock Test Software Ltd."
tsa_name="/CN=Vostrel Test Time Stamping"
inhibit="/CN=Vostrel Edge Test Inhibits anyPolicy"
require2="/CN=Vostrel Edge Test Requires A Policy After Two"
# One RDN of two attributes, the CN shorter, so encoded first.
maker_two_valued="/O=Kelmar Verozaru Inc./CN=Kelmar Verozaru Inc.+OU=Other Tools Of The Kelmar Group"
certificates=$(cat <<TABLE
int-good             root                 roles.ext:authority                      own     - /CN=Vostrel Role Test Intermediate
int-pathlen0         root                 roles.ext:authority_pathlen0             own     - /CN=Vostrel Role Test Intermediate pathLen 0
int-codesign         root                 roles.ext:authority_codesign             own     - /CN=Vostrel Role Test Code Signing Intermediate
int-server-auth      root                 roles.ext:authority_server_auth          own     - /CN=Vostrel Role Test Server Intermediate
int-ca-false         root                 roles.ext:not_authority                  own     - /CN=Vostrel Role Test Not An Authority
int-no-constraints   root                 roles.ext:no_constraints                 own     - /CN=Vostrel Role Test No Constraints
int-no-keycertsign   root                 roles.ext:no_keycertsign                 own     - /CN=Vostrel Role Test No keyCertSign
int-below-pathlen0   int-pathlen0         roles.ext:authority                      own     - /CN=Vostrel Role Test Below pathLen 0
int-critical         root                 roles.ext:authority_unknown_critical     own     - /CN=Vostrel Role Test Critical Intermediate
control              int-good             roles.ext:codesign                       signer  - $maker
pathlen-leaf         int-pathlen0         roles.ext:codesign                       signer  - $maker
issuer-codesign      int-codesign         roles.ext:codesign                       signer  - $maker
ca-false             int-ca-false         roles.ext:codesign                       signer  - $maker
no-constraints       int-no-constraints   roles.ext:codesign                       signer  - $maker
pathlen-exceeded     int-below-pathlen0   roles.ext:codesign                       signer  - $maker
no-keycertsign       int-no-keycertsign   roles.ext:codesign                       signer  - $maker
server-auth          int-good             roles.ext:server_auth                    signer  - $maker
issuer-server-auth   int-server-auth      roles.ext:codesign                       signer  - $maker
no-digital-signature int-good             roles.ext:no_digital_signature           signer  - $maker
endentity-maker      kelmar               roles.ext:codesign                       signer  - $maker
tsa-under-tsa        tsa                  roles.ext:time_stamping                  stamper - $tsa_name
critical-leaf        int-good             roles.ext:codesign_unknown_critical      signer  - $maker
critical-issuer      int-critical         roles.ext:codesign                       signer  - $maker
critical-known       int-good             roles.ext:codesign_known_critical        signer  - $maker
undecodable-eku      int-good             roles.ext:codesign_undecodable_eku       signer  - $maker
# lifetime and stamped: valid 2015-2020, signed in 2020, expired since.
lifetime             int-good             roles.ext:codesign_lifetime              signer  20150101000000Z/20201231000000Z $maker
stamped              int-good             roles.ext:codesign                       signer  20150101000000Z/20201231000000Z $maker
tsa-critical         root                 roles.ext:time_stamping_unknown_critical stamper - $tsa_name
int-nc-permit        root                 more.ext:authority_nc_permit             own     - /CN=Vostrel Role Test Permits Other Org
int-nc-exclude       root                 more.ext:authority_nc_exclude            own     - /CN=Vostrel Role Test Excludes Makers
int-nc-forms         root                 more.ext:authority_nc_forms              own     - /CN=Vostrel Role Test Permits Kelmar Names
int-nc-unsupported   root                 more.ext:authority_nc_unsupported        own     - /CN=Vostrel Role Test Permits A Registered Id
int-undecodable-nc   root                 more.ext:authority_undecodable_nc        own     - /CN=Vostrel Role Test Undecodable Constraints
int-ms               root                 more.ext:authority_ms                    own     - /CN=Vostrel Role Test Template Intermediate
nc-permitted-maker   int-nc-permit        more.ext:codesign                        signer  - $maker_first
nc-permitted-other   int-nc-permit        more.ext:codesign                        signer  - $brannock
nc-excluded-maker    int-nc-exclude       more.ext:codesign                        signer  - $maker_first
nc-excluded-other    int-nc-exclude       more.ext:codesign                        signer  - $brannock
nc-inside            int-nc-permit        more.ext:codesign                        signer  - /O=Other Org/CN=Other Org Tools
nc-maker-after       int-nc-permit        more.ext:codesign                        signer  - /O=Other Org/O=Kelmar Verozaru Inc./CN=Kelmar Verozaru Inc.
nc-forms-inside      int-nc-forms         more.ext:codesign_san_inside             signer  - $maker
nc-dns-out           int-nc-forms         more.ext:codesign_san_dns_out            signer  - $maker
nc-email-out         int-nc-forms         more.ext:codesign_san_email_out          signer  - $maker
nc-uri-out           int-nc-forms         more.ext:codesign_san_uri_out            signer  - $maker
nc-unsupported       int-nc-unsupported   more.ext:codesign                        signer  - $maker
undecodable-bc       int-good             more.ext:codesign_undecodable_bc         signer  - $maker
undecodable-san      int-good             more.ext:codesign_undecodable_san        signer  - $maker
undecodable-crldp    int-good             more.ext:codesign_undecodable_crldp      signer  - $maker
undecodable-nc       int-undecodable-nc   more.ext:codesign                        signer  - $maker
ms-extensions        int-ms               more.ext:codesign_ms                     signer  - $maker
tsa-nc               int-nc-permit        more.ext:time_stamping                   stamper - $tsa_name
int-require-explicit root                 more.ext:authority_require_explicit      own     - /CN=Vostrel Role Test Requires A Policy
int-inhibit-any      root                 more.ext:authority_inhibit_any           own     - /CN=Vostrel Role Test Inhibits anyPolicy
pc-require-missing   int-require-explicit more.ext:codesign                        signer  - $maker
pc-require-held      int-require-explicit more.ext:codesign_policy                 signer  - $maker
pc-inhibit-any       int-inhibit-any      more.ext:codesign_any_policy             signer  - $maker
distrusted           int-good             more.ext:codesign                        own     - $maker
# The edge rows (role-edge-verdicts.txt).
int-uri-host         root                 edges.ext:ca_uri_host                    own     - /CN=Vostrel Edge Test Permits One URI Host
int-uri-excluded     root                 edges.ext:ca_uri_excluded                own     - /CN=Vostrel Edge Test Excludes One URI Host
int-nc-twice         root                 edges.ext:ca_nc_twice                    own     - /CN=Vostrel Edge Test Constrains Names Twice
int-pol-p1p2         root                 edges.ext:ca_p1p2_require0               own     - /CN=Vostrel Edge Test Requires P1 Or P2
int-pol-chained      int-pol-p1p2         edges.ext:ca_chained_mappings            own     - /CN=Vostrel Edge Test Maps P1 To P2 To P3
int-pol-map-any      root                 edges.ext:ca_map_any                     own     - /CN=Vostrel Edge Test Maps P1 To anyPolicy
int-pol-inhibit-any  root                 edges.ext:ca_any_inhibit_any             own     - $inhibit
int-pol-si-any       int-pol-inhibit-any  edges.ext:ca_any                         own     - $inhibit
int-pol-require2     root                 edges.ext:ca_p1_require2                 own     - $require2
int-pol-si-require2  int-pol-require2     edges.ext:ca_p1                          own     - $require2
int-pol-require1     root                 edges.ext:ca_p1_require1                 own     - /CN=Vostrel Edge Test Requires A Policy After One
int-pol-require3     int-pol-require1     edges.ext:ca_p1_require3                 own     - /CN=Vostrel Edge Test Requires A Policy After Three
int-tsa              root                 roles.ext:authority                      own     - /CN=Vostrel Edge Test Time Stamping Intermediate
tsa-chain            int-tsa              roles.ext:time_stamping                  stamper - /CN=Vostrel Edge Test Time Stamping
uri-host             int-uri-host         edges.ext:codesign_uri_host              signer  - $maker
uri-host-below       int-uri-host         edges.ext:codesign_uri_below             signer  - $maker
uri-ipv6             int-uri-host         edges.ext:codesign_uri_ipv6              signer  - $maker
uri-excluded-below   int-uri-excluded     edges.ext:codesign_uri_below             signer  - $maker
uri-excluded-userinfo int-uri-excluded    edges.ext:codesign_uri_userinfo          signer  - $maker
uri-excluded-no-host int-uri-excluded     edges.ext:codesign_uri_no_host           signer  - $maker
uri-backslash        int-uri-host         edges.ext:codesign_uri_backslash         signer  - $maker
nc-twice             int-nc-twice         edges.ext:codesign_dns_www               signer  - $maker
policy-chained-p2    int-pol-chained      edges.ext:codesign_p2                    signer  - $maker
policy-chained-p1    int-pol-chained      edges.ext:codesign_p1                    signer  - $maker
policy-map-any       int-pol-map-any      edges.ext:codesign_p1                    signer  - $maker
policy-si-leaf-any   int-pol-inhibit-any  edges.ext:codesign_any                   signer  - $inhibit
policy-si-int-any    int-pol-si-any       edges.ext:codesign_p1                    signer  - $maker
policy-si-req2       int-pol-si-require2  roles.ext:codesign                       signer  - $maker
policy-req1-req3     int-pol-require3     roles.ext:codesign                       signer  - $maker
int-nc-rdn-permit    root                 edges.ext:ca_nc_rdn_permit               own     - /CN=Vostrel Edge Test Permits The Maker's Directory Name
int-nc-rdn-exclude   root                 edges.ext:ca_nc_rdn_exclude              own     - /CN=Vostrel Edge Test Excludes The Maker's Directory Name
nc-rdn-permitted     int-nc-rdn-permit    roles.ext:codesign                       signer  - $maker_two_valued
nc-rdn-excluded      int-nc-rdn-exclude   roles.ext:codesign                       signer  - $maker_two_valued
int-pol-map-p1-p2    root                 edges.ext:ca_p1_map_p2_require0          own     - /CN=Vostrel Edge Test Maps P1 To P2 Requiring A Policy
int-pol-any-below-map int-pol-map-p1-p2   edges.ext:ca_any                         own     - /CN=Vostrel Edge Test anyPolicy Below A Mapping
policy-map-then-any  int-pol-any-below-map edges.ext:codesign_p2                   signer  - $maker
int-pol-inhibit-1    root                 edges.ext:ca_any_inhibit_any_1           own     - /CN=Vostrel Edge Test Inhibits anyPolicy After One
int-pol-inhibit-5    int-pol-inhibit-1    edges.ext:ca_any_inhibit_any_5           own     - /CN=Vostrel Edge Test Inhibits anyPolicy After Five
policy-inhibit-1-5   int-pol-inhibit-5    edges.ext:codesign_any                   signer  - $maker
int-mail-excluded    root                 edges.ext:ca_mail_excluded               own     - /CN=Vostrel Edge Test Excludes One Mail Host
int-dns-excluded     root                 edges.ext:ca_dns_excluded                own     - /CN=Vostrel Edge Test Excludes One DNS Domain
mail-excluded-other  int-mail-excluded    edges.ext:codesign_mail_other            signer  - $maker
mail-no-local        int-mail-excluded    edges.ext:codesign_mail_no_local         signer  - $maker
mail-beside          int-mail-excluded    edges.ext:codesign_mail_beside           signer  - $maker
mail-bare-host       int-mail-excluded    edges.ext:codesign_mail_bare_host        signer  - $maker
mail-root-dot        int-mail-excluded    edges.ext:codesign_mail_root_dot         signer  - $maker
mail-subject-no-local int-mail-excluded   roles.ext:codesign                       signer  - $maker/emailAddress=@example.com
dns-nul              int-dns-excluded     edges.ext:codesign_dns_nul               signer  - $maker
dns-port             int-dns-excluded     edges.ext:codesign_dns_port              signer  - $maker
# "~" stands for a NUL until the certificate is made (edits below).
mail-subject-nul     int-nc-forms         roles.ext:codesign                       signer  - $maker_first/emailAddress=codesign@kelmar-verozaru.test~
mail-subject-inside  int-nc-forms         roles.ext:codesign                       signer  - $maker_first/emailAddress=codesign@kelmar-verozaru.test
nc-rdn-permitted-nul int-nc-rdn-permit    roles.ext:codesign                       signer  - /O=Kelmar Verozaru Inc.~/CN=Kelmar Verozaru Inc.
nc-rdn-permitted-plain int-nc-rdn-permit  roles.ext:codesign                       signer  - $maker_first
nul-organisation     int-good             roles.ext:codesign                       signer  - /O=Kelmar Verozaru Inc.~/CN=Kelmar Verozaru Inc./emailAddress=codesign@kelmar-verozaru.test~evil.test
int-mail-no-local    root                 edges.ext:ca_mail_no_local_excluded      own     - /CN=Vostrel Edge Test Excludes A Mail Base Without Local Part
mail-no-local-base   int-mail-no-local    edges.ext:codesign_mail_user             signer  - $maker
mail-no-local-base-other int-mail-no-local edges.ext:codesign_mail_other           signer  - $maker
uri-excluded-empty-label int-uri-excluded edges.ext:codesign_uri_empty_label       signer  - $maker
uri-excluded-leading-dot int-uri-excluded edges.ext:codesign_uri_leading_dot       signer  - $maker
nc-uri-empty-label   int-nc-forms         edges.ext:codesign_uri_inner_empty_label signer  - $maker
TABLE
)
# Certificates no configuration can write, made with stand-in bytes and
# edited once made, then signed again by their issuer
# (tools/resign-certificate.py): a name, then pairs of what to replace (an OID
# or hexadecimal bytes) and by what.
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
edits=(
  # openssl writes an extension once; the second nameConstraints is made
  # under a stand-in id and renamed.
  "int-nc-twice 2.5.29.99 2.5.29.30"
  "mail-subject-nul $(hex codesign@kelmar-verozaru.test~) $(hex codesign@kelmar-verozaru.test)00"
  "nc-rdn-permitted-nul $(hex 'Kelmar Verozaru Inc.~') $(hex 'Kelmar Verozaru Inc.')00"
  "nul-organisation $(hex 'Kelmar Verozaru Inc.~') $(hex 'Kelmar Verozaru Inc.')00 \
    $(hex codesign@kelmar-verozaru.test~evil.test) $(hex codesign@kelmar-verozaru.test)00$(hex evil.test)"
)
# Time-stamping certificates with the authorities above them, for the stamps
# that carry them.
bundles=(
  "tsa-under-tsa-certs:$CA/tsa.pem"
  "tsa-nc-certs:$ROLES/tsa-nc.pem $ROLES/int-nc-permit.pem"
  "tsa-chain-certs:$ROLES/tsa-chain.pem $ROLES/int-tsa.pem"
)

# A request (with its key) for each shared key and for every certificate to
# make that has a key of its own, side by side; then the certificates whose
# issuers are there, a round at a time. One process a certificate: openssl ca
# puts the row's subject on the request of its key.
declare -A issuer_of=() profile_of=() key_of=() validity_of=() subject_of=()
names=()
while read -r name issuer profile key validity subject; do
  [ -n "$name" ] && [ "${name#\#}" = "$name" ] || continue
  names+=("$name")
  issuer_of[$name]=$issuer
  profile_of[$name]=$profile
  key_of[$name]=$key
  validity_of[$name]=$validity
  subject_of[$name]=$subject
done <<< "$certificates"
pending=()
for name in "${names[@]}"; do [ -f "$ROLES/$name.pem" ] || pending+=("$name"); done
# The file of a certificate or key of these or of the authority, in $found.
locate() {  # name extension
  found="$ROLES/$1.$2"
  [ -f "$found" ] || found="$CA/$1.$2"
}
edits_due=()
for edit in "${edits[@]}"; do
  read -r name _ <<< "$edit"
  [ -f "$ROLES/$name.pem" ] || edits_due+=("$edit")
done
if [ ${#pending[@]} -gt 0 ]; then
  for shared in signer stamper; do
    [ -f "$ROLES/$shared.csr" ] || spawn new_request "$ROLES/$shared" "/CN=$shared"
  done
  own=()
  for name in "${pending[@]}"; do [ "${key_of[$name]}" != own ] || own+=("$name"); done
  own_request() { new_request "$ROLES/$1" "${subject_of[$1]}"; }
  spawn_each own_request "${own[@]}"
  wait_spawned
  declare -A shared_key=()
  for shared in signer stamper; do shared_key[$shared]=$(< "$ROLES/$shared.key"); done
  issuing_start "$ROLES/.issuing"
  make_certificate() {  # name
    local name=$1 issuer=$CA/${issuer_of[$1]} key=${key_of[$1]} validity=${validity_of[$1]}
    [ ! -f "$ROLES/${issuer_of[$1]}.pem" ] || issuer=$ROLES/${issuer_of[$1]}
    [ "$validity" != - ] || validity=20150101000000Z/20450101000000Z
    [ "$key" = own ] || printf '%s\n' "${shared_key[$key]}" > "$ROLES/$name.key"
    [ "$key" != own ] || key=$name
    issue_cert "$ROLES/$name" "${subject_of[$name]}" "$ROLES/${profile_of[$name]%%:*}" \
      "${profile_of[$name]#*:}" "$issuer" "$ROLES/$key.csr" "${validity%/*}" "${validity#*/}" \
      preserve
  }
  while [ ${#pending[@]} -gt 0 ]; do
    waiting=()
    ready=()
    for name in "${pending[@]}"; do
      issuer=${issuer_of[$name]}
      if [ -n "${issuer_of[$issuer]:-}" ] && [ ! -f "$ROLES/$issuer.pem" ]; then
        waiting+=("$name")
      else
        ready+=("$name")
      fi
    done
    [ ${#ready[@]} -gt 0 ] || { echo "make-role-fixtures: no issuer for ${waiting[*]}" >&2; exit 1; }
    spawn_each make_certificate "${ready[@]}"
    wait_spawned
    pending=("${waiting[@]}")
  done
  issuing_done
  for edit in "${edits_due[@]}"; do
    read -r -a replace <<< "$edit"
    name=${replace[0]}
    locate "${issuer_of[$name]}" key
    for ((i = 1; i < ${#replace[@]}; i += 2)); do
      python3 "$here/resign-certificate.py" "$ROLES/$name.pem" "$found" "${replace[i]}" \
        "${replace[i + 1]}"
    done
  done
fi
for bundle in "${bundles[@]}"; do
  read -r -a parts <<< "${bundle#*:}"
  [ -f "$ROLES/${bundle%%:*}.pem" ] || cat "${parts[@]}" > "$ROLES/${bundle%%:*}.pem"
done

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
# Each row signs and judges on its own; the verdicts are gathered in the
# rows' order.
verdicts="$OUT/role-verdicts.d"
ssl_policy=()
rm -rf "$verdicts" && mkdir -p "$verdicts"
sign_row() {  # name:certificates[:time-stamping authority]
  local row=$1 name rest certlist stamp certs c tool ssl found
  name=${row%%:*}
  rest=${row#*:}
  certlist=${rest%%:*}
  stamp=
  [ "$rest" = "$certlist" ] || stamp=${rest#*:}
  read -r -a certs <<< "$certlist"
  local files=() untrusted=() stamping=()
  for c in "${certs[@]}"; do locate "$c" pem; files+=("$found"); done
  for c in "${files[@]:1}"; do untrusted+=(-untrusted "$c"); done
  cat "${files[@]}" > "$ROLES/$name-chain.pem"
  if [ -n "$stamp" ]; then
    # The authority's own time stamp, stating the signing time.
    # (with the authorities under the root that issued it, when it has some)
    locate "$stamp" pem
    [ ! -f "$ROLES/$stamp-certs.pem" ] || found="$ROLES/$stamp-certs.pem"
    stamping=(-TSA-certs "$found")
    locate "$stamp" key
    stamping+=(-TSA-key "$found" -TSA-time 1600000000)
  fi
  locate "${certs[0]}" key
  osslsigncode sign -certs "$ROLES/$name-chain.pem" -key "$found" -h sha256 -time 1600000000 \
    "${stamping[@]}" -in "$OUT/unsigned.exe" -out "$OUT/role-$name.exe" >/dev/null
  if osslsigncode verify -in "$OUT/role-$name.exe" -CAfile "$CA/root.pem" \
       -TSA-CAfile "$CA/root.pem" >/dev/null 2>&1; then
    tool=pass
  else
    tool=fail
  fi
  if openssl verify "${ssl_policy[@]}" -CAfile "$CA/root.pem" "${untrusted[@]}" "${files[0]}" \
       >/dev/null 2>&1; then
    ssl=pass
  else
    ssl=fail
  fi
  echo "role-$name.exe $tool $ssl" > "$verdicts/$name.exe"
}
# The same chains sign a catalog below: its members are valid only when they
# are. The member is unsigned.exe padded to a multiple of 8 bytes.
catalog_member() {
  cp "$OUT/unsigned.exe" "$OUT/role-member.exe"
  truncate -s $(( ($(stat -c %s "$OUT/role-member.exe") + 7) / 8 * 8 )) "$OUT/role-member.exe"
  python3 "$here/make-catalog.py" "$OUT/role-catalog.tmp" "$OUT/role-member.exe"
}
spawn catalog_member
spawn_each sign_row "${rows[@]}"
wait_spawned

catalogs=(control endentity-maker critical-leaf nc-permitted-maker nc-permitted-other
  nc-excluded-maker nc-excluded-other nc-inside nc-maker-after nc-forms-inside nc-dns-out
  nc-unsupported undecodable-bc undecodable-san undecodable-crldp undecodable-nc
  ms-extensions pc-require-missing)
sign_catalog() {  # name
  local name=$1 tool ssl
  osslsigncode sign -certs "$ROLES/$name-chain.pem" -key "$ROLES/$name.key" -h sha256 \
    -time 1600000000 -in "$OUT/role-catalog.tmp" -out "$OUT/role-$name.cat" >/dev/null
  if osslsigncode verify -catalog "$OUT/role-$name.cat" -in "$OUT/role-member.exe" \
       -CAfile "$CA/root.pem" >/dev/null 2>&1; then
    tool=pass
  else
    tool=fail
  fi
  read -r _ _ ssl < "$verdicts/$name.exe"
  echo "role-$name.cat $tool $ssl" > "$verdicts/$name.cat"
}
spawn_each sign_catalog "${catalogs[@]}"
wait_spawned
rm -f "$OUT/role-catalog.tmp"
{
  for row in "${rows[@]}"; do read -r line < "$verdicts/${row%%:*}.exe"; echo "$line"; done
  for name in "${catalogs[@]}"; do read -r line < "$verdicts/$name.cat"; echo "$line"; done
} > "$OUT/role-verdicts.txt"
rm -rf "$verdicts"

# The edge rows, judged by openssl with its policy checks on.
edge_rows=(
  "uri-host:uri-host int-uri-host"
  "uri-host-below:uri-host-below int-uri-host"
  "uri-ipv6:uri-ipv6 int-uri-host"
  "uri-excluded-below:uri-excluded-below int-uri-excluded"
  "uri-excluded-userinfo:uri-excluded-userinfo int-uri-excluded"
  "uri-excluded-no-host:uri-excluded-no-host int-uri-excluded"
  "uri-backslash:uri-backslash int-uri-host"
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
  "nc-rdn-permitted:nc-rdn-permitted int-nc-rdn-permit"
  "nc-rdn-excluded:nc-rdn-excluded int-nc-rdn-exclude"
  "policy-map-then-any:policy-map-then-any int-pol-any-below-map int-pol-map-p1-p2"
  "policy-inhibit-1-5:policy-inhibit-1-5 int-pol-inhibit-5 int-pol-inhibit-1"
  "mail-excluded-other:mail-excluded-other int-mail-excluded"
  "mail-no-local:mail-no-local int-mail-excluded"
  "mail-beside:mail-beside int-mail-excluded"
  "mail-bare-host:mail-bare-host int-mail-excluded"
  "mail-root-dot:mail-root-dot int-mail-excluded"
  "mail-subject-no-local:mail-subject-no-local int-mail-excluded"
  "dns-nul:dns-nul int-dns-excluded"
  "dns-port:dns-port int-dns-excluded"
  "mail-subject-nul:mail-subject-nul int-nc-forms"
  "mail-subject-inside:mail-subject-inside int-nc-forms"
  "nc-rdn-permitted-nul:nc-rdn-permitted-nul int-nc-rdn-permit"
  "nc-rdn-permitted-plain:nc-rdn-permitted-plain int-nc-rdn-permit"
  "nul-organisation:nul-organisation int-good"
  "mail-no-local-base:mail-no-local-base int-mail-no-local"
  "mail-no-local-base-other:mail-no-local-base-other int-mail-no-local"
  "uri-excluded-empty-label:uri-excluded-empty-label int-uri-excluded"
  "uri-excluded-leading-dot:uri-excluded-leading-dot int-uri-excluded"
  "nc-uri-empty-label:nc-uri-empty-label int-nc-forms"
)
verdicts="$OUT/role-edge-verdicts.d"
rm -rf "$verdicts" && mkdir -p "$verdicts"
ssl_policy=(-policy_check -policy 2.5.29.32.0)
spawn_each sign_row "${edge_rows[@]}"
wait_spawned
for row in "${edge_rows[@]}"; do read -r line < "$verdicts/${row%%:*}.exe"; echo "$line"; done \
  > "$OUT/role-edge-verdicts.txt"
rm -rf "$verdicts"
