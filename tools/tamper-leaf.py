#!/usr/bin/env python3
"""Changes one byte of the signer certificate that a signed file carries: the
first letter of TEXT (a text of the certificate's subject, such as its common
name) inside the copy of CERT.pem embedded in the file's signature. The file's
own digest and the signer's signature still hold; the certificate no longer
matches the signature its issuer put on it.

    tools/tamper-leaf.py FILE CERT.pem TEXT
"""
import base64
import sys

path, pem_path, text = sys.argv[1], sys.argv[2], sys.argv[3].encode()
pem = open(pem_path).read()
body = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
der = base64.b64decode("".join(body.split()))
data = bytearray(open(path, "rb").read())
at = data.find(der)
if at < 0 or data.find(der, at + 1) >= 0:
    sys.exit("the certificate is not in the file exactly once")
inside = der.find(text)
if inside < 0:
    sys.exit("the text is not in the certificate")
data[at + inside] ^= 0x20  # a letter's case: the certificate still parses
open(path, "wb").write(data)
