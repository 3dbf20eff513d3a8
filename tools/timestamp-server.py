#!/usr/bin/env python3
"""A time-stamping server for tests, on 127.0.0.1 only, signing with the test
authority's time-stamping certificate (tsa.pem, tsa.key).

- RFC 3161 (osslsigncode "-ts URL"; Content-Type application/timestamp-query):
  the query is answered by `openssl ts -reply`.
- Legacy Authenticode (osslsigncode "-t URL"): the request body is the base64
  of a TimeStampRequest whose inner content is the signature's encrypted
  digest; the answer is the base64 of a PKCS #7 signed message over those
  bytes, made by `openssl cms`, which the signer keeps as a PKCS #9
  counter-signature.

    timestamp-server.py AUTHORITY_DIR [SIGNER]    (prints the port, then serves)
    timestamp-server.py --each AUTHORITY_DIR SIGNER [AUTHORITY_DIR SIGNER ...]

The second form serves several authorities from one process, each on a port
of its own (printed one a line, in the order given).

SIGNER names another certificate of the authority to stamp with (SIGNER.pem,
SIGNER.key) instead of tsa: the legacy kind signs with any certificate, so a
test can have a stamp made by one that may not stamp times. When
SIGNER-certs.pem exists, the RFC 3161 answers carry its certificates too (the
authorities above the signer).
"""
import base64
import http.server
import os
import subprocess
import sys
import tempfile
import threading

from der_bytes import header


def signed_bytes(request):
    # SEQUENCE { type OID, SEQUENCE { data OID, [0] { OCTET STRING } } }
    _, outer, _ = header(request, 0)
    _, oid, oid_len = header(request, outer)
    _, content, _ = header(request, oid + oid_len)
    _, data_oid, data_oid_len = header(request, content)
    _, explicit, _ = header(request, data_oid + data_oid_len)
    _, octets, octets_len = header(request, explicit)
    return request[octets:octets + octets_len]


TSA_CONFIG = """
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = {work}/serial
crypto_device = builtin
signer_cert = {authority}/{signer}.pem
signer_key = {authority}/{signer}.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha1
"""


def rfc3161_reply(query, authority, signer):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "ts.cnf"), "w") as f:
            f.write(TSA_CONFIG.format(work=work, authority=authority, signer=signer))
            above = os.path.join(authority, signer + "-certs.pem")
            if os.path.exists(above):
                f.write("certs = {}\n".format(above))
        with open(os.path.join(work, "serial"), "w") as f:
            f.write("01\n")
        with open(os.path.join(work, "query.tsq"), "wb") as f:
            f.write(query)
        subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(work, "ts.cnf"),
                        "-queryfile", os.path.join(work, "query.tsq"),
                        "-out", os.path.join(work, "reply.tsr")],
                       check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(work, "reply.tsr"), "rb") as f:
            return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        authority, signer = self.server.authority, self.server.signer
        try:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if "timestamp-query" in self.headers.get("Content-Type", ""):
                answer = rfc3161_reply(body, authority, signer)
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)
                return
            data = signed_bytes(base64.b64decode(body))
            with tempfile.TemporaryDirectory() as work:
                source = os.path.join(work, "in")
                target = os.path.join(work, "out")
                with open(source, "wb") as f:
                    f.write(data)
                subprocess.run(["openssl", "cms", "-sign", "-binary", "-nodetach", "-nosmimecap",
                                "-md", "sha256", "-signer", os.path.join(authority, signer + ".pem"),
                                "-inkey", os.path.join(authority, signer + ".key"), "-in", source,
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


if sys.argv[1:2] == ["--each"]:
    pairs = sys.argv[2:]
    if not pairs or len(pairs) % 2:
        raise SystemExit(__doc__)
    wanted = list(zip(pairs[0::2], pairs[1::2]))
else:
    wanted = [(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "tsa")]
servers = []
for authority, signer in wanted:
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.authority, server.signer = authority, signer
    servers.append(server)
print("\n".join(str(server.server_address[1]) for server in servers), flush=True)
for server in servers[1:]:
    threading.Thread(target=server.serve_forever, daemon=True).start()
servers[0].serve_forever()
