#!/usr/bin/env python3
"""Replaces bytes inside a certificate's signed part by as many other bytes
and signs the certificate again with its issuer's key (RSA with SHA-256, as
`openssl ca` here signs): the way to make a certificate no tool writes on
purpose, such as one that carries an extension twice (the profile adds the
second copy under a stand-in OID, which is then given the first one's) or a
subject value holding a NUL (written with a stand-in character, then made a
NUL; a configuration's text cannot hold one).

    tools/resign-certificate.py CERT.pem ISSUER.key FROM TO

FROM and TO are an OID each (dotted, replaced as its encoded element) or
bytes in hexadecimal; FROM must occur in the signed part exactly once.
"""
import base64
import subprocess
import sys

from der_bytes import header, length, oid

SHA256_WITH_RSA = bytes.fromhex("06092a864886f70d01010b")


def pattern(text):
    return oid(text) if "." in text else bytes.fromhex(text)


def element(der, at):
    """(start of content, end) of the element at `at`."""
    _, start, n = header(der, at)
    return start, start + n


cert_path, key_path, old_text, new_text = sys.argv[1:5]
pem = open(cert_path).read()
body = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
der = base64.b64decode("".join(body.split()))
start, _ = element(der, 0)
tbs_start, tbs_end = element(der, start)
tbs = der[start:tbs_end]
algorithm_end = element(der, tbs_end)[1]
algorithm = der[tbs_end:algorithm_end]
old, new = pattern(old_text), pattern(new_text)
if len(old) != len(new) or tbs.count(old) != 1:
    sys.exit("the bytes to replace must be in the certificate once, as long as the new ones")
if SHA256_WITH_RSA not in algorithm:
    sys.exit("only certificates signed with RSA and SHA-256")
tbs = tbs.replace(old, new)
signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_path], input=tbs,
                           capture_output=True, check=True).stdout
bits = b"\x03" + length(len(signature) + 1) + b"\x00" + signature
content = tbs + algorithm + bits
out = b"\x30" + length(len(content)) + content
text = base64.b64encode(out).decode()
with open(cert_path, "w") as f:
    f.write("-----BEGIN CERTIFICATE-----\n")
    for i in range(0, len(text), 64):
        f.write(text[i:i + 64] + "\n")
    f.write("-----END CERTIFICATE-----\n")
