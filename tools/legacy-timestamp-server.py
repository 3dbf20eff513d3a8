#!/usr/bin/env python3
"""A legacy Authenticode time-stamping server for tests, on 127.0.0.1 only.

Answers osslsigncode's "-t URL" requests: the request body is the base64 of a
TimeStampRequest whose inner content is the signature's encrypted digest; the
answer is the base64 of a PKCS #7 signed message over those bytes, made by
`openssl cms` with the test authority's time-stamping certificate, which the
signer keeps as a PKCS #9 counter-signature.

    legacy-timestamp-server.py AUTHORITY_DIR    (prints the port, then serves)
"""
import base64
import http.server
import os
import subprocess
import sys
import tempfile

AUTHORITY = sys.argv[1]


def read_header(der, i):
    """Tag, start of content and content length of the DER element at i."""
    if i + 2 > len(der):
        raise ValueError("truncated")
    length = der[i + 1]
    j = i + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(der[j:j + count], "big")
        j += count
    if j + length > len(der):
        raise ValueError("truncated")
    return der[i], j, length


def signed_bytes(request):
    # SEQUENCE { type OID, SEQUENCE { data OID, [0] { OCTET STRING } } }
    _, outer, _ = read_header(request, 0)
    _, oid, oid_len = read_header(request, outer)
    _, content, _ = read_header(request, oid + oid_len)
    _, data_oid, data_oid_len = read_header(request, content)
    _, explicit, _ = read_header(request, data_oid + data_oid_len)
    _, octets, octets_len = read_header(request, explicit)
    return request[octets:octets + octets_len]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        try:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            data = signed_bytes(base64.b64decode(body))
            with tempfile.TemporaryDirectory() as work:
                source = os.path.join(work, "in")
                target = os.path.join(work, "out")
                with open(source, "wb") as f:
                    f.write(data)
                subprocess.run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-nosmimecap",
                                "-md", "sha256", "-signer", os.path.join(AUTHORITY, "tsa.pem"),
                                "-inkey", os.path.join(AUTHORITY, "tsa.key"), "-in", source,
                                "-outform", "DER", "-out", target], check=True, timeout=30)
                with open(target, "rb") as f:
                    answer = base64.b64encode(f.read())
        except Exception as error:  # a bad request gets an error answer, never a dead server
            self.send_error(400, str(error))
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
