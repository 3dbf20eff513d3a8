"""The DER writer: a case's shapes as certificates (python3-cryptography for
the frame and the signature, the extensions written here byte by byte, so a
name or a constraint can be anything, RFC or not)."""

import base64
import datetime
import hashlib
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import ExtendedKeyUsageOID, ObjectIdentifier

from der_bytes import header, integer as der_int, oid as der_oid, seq, tlv

from .shapes import P, ROLES, shared_root

START = datetime.datetime(2015, 1, 1)
END = datetime.datetime(2045, 1, 1)
EXPIRED_END = datetime.datetime(2020, 12, 31)


# The string types a value may be written in (a third item of its attribute;
# without one, the library's choice: a UTF8String, a PrintableString where
# the type asks for one).
STRING_TYPES = {"utf8": _ASN1Type.UTF8String, "printable": _ASN1Type.PrintableString,
                "numeric": _ASN1Type.NumericString,
                "teletex": _ASN1Type.T61String, "ia5": _ASN1Type.IA5String,
                "bmp": _ASN1Type.BMPString, "universal": _ASN1Type.UniversalString}


def name_attribute(attr):
    oid, value = attr[0], attr[1]
    if len(attr) > 2 and attr[2]:
        return x509.NameAttribute(ObjectIdentifier(oid), value, _type=STRING_TYPES[attr[2]])
    return x509.NameAttribute(ObjectIdentifier(oid), value)


def to_x509_name(shape):
    """shape: list of RDN shapes, each {"attrs": [[oid, value], ...]} (several:
    multi-valued; [oid, value, string type] for a value in a type of its own)."""
    return x509.Name([x509.RelativeDistinguishedName([name_attribute(a) for a in rdn["attrs"]])
                      for rdn in shape])


# Encodings DER does not allow of a value (a fourth item of its attribute,
# after its string type): its type's constructed form in two segments, the
# same with the second split again inside a constructed string of its own,
# with an empty segment between them, a UTF8String of a UTF8String and a
# PrintableString segment, the constructed form of indefinite length (its
# end-of-contents octets after the segments); a length written in one byte
# more than DER's, whatever the value's size. An RDN of no attribute ({"attrs":
# []}) is another. openssl joins the segments and takes the rest as BER.
NOT_DER_FORMS = ("constructed", "nested", "empty-segment", "mixed", "indefinite", "long-length")
STRING_TAGS = {"utf8": 0x0C, "printable": 0x13, "numeric": 0x12, "teletex": 0x14, "ia5": 0x16,
               "bmp": 0x1E, "universal": 0x1C}
EMAIL_OID = "1.2.840.113549.1.9.1"


def string_bytes(kind, text):
    if kind == "utf8":
        return text.encode("utf-8")
    if kind == "bmp":
        return text.encode("utf-16-be")
    if kind == "universal":
        return text.encode("utf-32-be")
    return text.encode("latin-1")


def longer_length(n):
    """A length of n written in one byte more than DER's: the long form where
    DER writes the short one (below 128), else a leading zero byte."""
    octets = n.to_bytes(max(1, (n.bit_length() + 7) // 8), "big")
    if n >= 0x80:
        octets = b"\0" + octets
    return bytes([0x80 | len(octets)]) + octets


def value_der(kind, text, form=None):
    """A string value of the type, in the form (None: DER)."""
    tag = STRING_TAGS[kind]

    def segment(part, of=kind):
        return tlv(STRING_TAGS[of], string_bytes(of, part))
    if form is None:
        return segment(text)
    if form == "long-length":
        return bytes([tag]) + longer_length(len(string_bytes(kind, text))) + \
            string_bytes(kind, text)
    half = max(1, len(text) // 2)
    first, rest = text[:half], text[half:]
    if form == "constructed":
        return tlv(tag | 0x20, segment(first), segment(rest))
    if form == "nested":
        q = len(rest) // 2
        inner = tlv(tag | 0x20, segment(rest[:q]), segment(rest[q:]))
        return tlv(tag | 0x20, segment(first), inner)
    if form == "empty-segment":
        return tlv(tag | 0x20, segment(first), segment(""), segment(rest))
    if form == "mixed":
        return tlv(0x2C, segment(first, "utf8"), segment(rest, "printable"))
    if form == "indefinite":
        return bytes([tag | 0x20, 0x80]) + segment(first) + segment(rest) + b"\0\0"
    raise ValueError(form)


def not_der(shape):
    """A name shape written in an encoding DER does not allow somewhere."""
    return any(not rdn["attrs"] or any(len(a) > 3 and a[3] for a in rdn["attrs"])
               for rdn in shape)


# A value of no string type: "der" as its attribute's third item, its second
# the value's whole DER element in hexadecimal, written as given (in an RDN
# of its own: the library writes no such value).
def of_no_string_type(rdn):
    return any(len(a) > 2 and a[2] == "der" for a in rdn["attrs"])


def written_here(shape):
    """A name shape whose bytes are written here rather than by the library."""
    return not_der(shape) or any(of_no_string_type(rdn) for rdn in shape)


def rdn_der(rdn):
    """One RDN in DER: the library's, but for one of a value of no string
    type."""
    if of_no_string_type(rdn):
        return tlv(0x31, *[seq(der_oid(a[0]), bytes.fromhex(a[1])) for a in rdn["attrs"]])
    one = to_x509_name([rdn]).public_bytes()
    _, start, n = header(one, 0)
    return one[start:start + n]


def name_der(shape):
    """The DER of a name shape (the library's; an RDN of a value of no string
    type written here), or, for one not in DER, its bytes written here: each
    value in its type (an E= an IA5String, any other a UTF8String unless its
    third item says) and its form, RDNs and their attributes in the shape's
    order."""
    if not written_here(shape):
        return to_x509_name(shape).public_bytes()
    if not not_der(shape):
        return seq(*[rdn_der(rdn) for rdn in shape])

    def attribute(a):
        kind = a[2] if len(a) > 2 and a[2] else "ia5" if a[0] == EMAIL_OID else "utf8"
        if kind == "der":
            return seq(der_oid(a[0]), bytes.fromhex(a[1]))
        return seq(der_oid(a[0]), value_der(kind, a[1], a[3] if len(a) > 3 else None))
    return seq(*[tlv(0x31, *[attribute(a) for a in rdn["attrs"]]) for rdn in shape])


def general_name_der(shape):
    form, value = shape
    if form == "dir":
        return tlv(0xA4, name_der(value))
    if form == "dns":
        return tlv(0x82, value.encode("latin-1"))
    if form == "mail":
        return tlv(0x81, value.encode("latin-1"))
    if form == "uri":
        return tlv(0x86, value.encode("latin-1"))
    if form == "ip":
        if "/" in value:
            net = ipaddress.ip_network(value)
            return tlv(0x87, net.network_address.packed + net.netmask.packed)
        return tlv(0x87, ipaddress.ip_address(value).packed)
    if form == "other":
        # otherName of a private type: [0] { type-id, [0] EXPLICIT UTF8String }
        return tlv(0xA0, der_oid("1.3.6.1.4.1.55555.4.1") + tlv(0xA0, tlv(0x0C, b"x")))
    if form == "rid":
        return tlv(0x88, der_oid("1.3.6.1.4.1.55555.4.2")[2:])
    raise ValueError(form)


def subtree_der(shape):
    if shape[0] == "minmax":
        # RFC 5280: minimum MUST be zero and maximum MUST be absent.
        return seq(general_name_der(shape[1]), tlv(0x80, b"\x01"))
    return seq(general_name_der(shape))


def name_constraints_der(nc):
    body = b""
    if nc["permitted"]:
        body += tlv(0xA0, b"".join(subtree_der(s) for s in nc["permitted"]))
    if nc["excluded"]:
        body += tlv(0xA1, b"".join(subtree_der(s) for s in nc["excluded"]))
    return seq(body) if body else seq(tlv(0xA0, b""))


def load_keys(out):
    keys = {}
    kdir = os.path.join(out, "keys")
    os.makedirs(kdir, exist_ok=True)
    for role in ROLES:
        path = os.path.join(kdir, role + ".key")
        if not os.path.exists(path):
            key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            with open(path + ".tmp", "wb") as f:
                f.write(key.private_bytes(serialization.Encoding.PEM,
                                          serialization.PrivateFormat.TraditionalOpenSSL,
                                          serialization.NoEncryption()))
            os.replace(path + ".tmp", path)
        with open(path, "rb") as f:
            keys[role] = serialization.load_pem_private_key(f.read(), password=None)
    return keys


def raw(oid, der, critical=False):
    return x509.UnrecognizedExtension(ObjectIdentifier(oid), der), critical


class RawCertificate:
    """A certificate written here byte by byte (one whose names are not DER,
    which the library will not read back): its bytes as the library's
    certificates give theirs."""

    def __init__(self, der):
        self.der = der

    def public_bytes(self, encoding):
        if encoding == serialization.Encoding.DER:
            return self.der
        text = base64.encodebytes(self.der).decode().replace("\n", "")
        lines = [text[i:i + 64] for i in range(0, len(text), 64)]
        return ("-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) +
                "\n-----END CERTIFICATE-----\n").encode()


def placeholder(shape):
    """A DER name standing in for a name written here (not in DER, or of a
    value of no string type) until the certificate is signed; then its bytes
    are put in its place."""
    if not written_here(shape):
        return to_x509_name(shape), None
    mark = hashlib.sha1(repr(shape).encode()).hexdigest()
    stand_in = x509.Name([x509.NameAttribute(ObjectIdentifier("2.5.4.3"), "not-der-" + mark)])
    return stand_in, (stand_in.public_bytes(), name_der(shape))


def with_names_written(cert, replacements, issuer_key):
    """The certificate with each stand-in name replaced by its bytes, signed
    again by the issuer's key."""
    tbs = cert.tbs_certificate_bytes
    _, start, n = header(tbs, 0)
    body = tbs[start:start + n]
    for stand_in, written in replacements:
        body = body.replace(stand_in, written)
    tbs = seq(body)
    signature = issuer_key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    algorithm = seq(der_oid("1.2.840.113549.1.1.11"), b"\x05\x00")
    return RawCertificate(seq(tbs, algorithm, tlv(0x03, b"\x00" + signature)))


def build_cert(shape, issuer_spec, issuer_key, key, key_id, issuer_key_id, serial, authority,
               usage=ExtendedKeyUsageOID.CODE_SIGNING):
    subject_name, subject_written = placeholder(shape["subject"])
    issuer_name, issuer_written = placeholder(issuer_spec["subject"])
    b = (x509.CertificateBuilder()
         .subject_name(subject_name)
         .issuer_name(issuer_name)
         .public_key(key.public_key())
         .serial_number(serial)
         .not_valid_before(START)
         .not_valid_after(EXPIRED_END if shape.get("expired") else END))
    b = b.add_extension(x509.BasicConstraints(
        ca=authority, path_length=shape.get("pathlen") if authority else None), critical=True)
    b = b.add_extension(x509.KeyUsage(
        digital_signature=not authority, content_commitment=False, key_encipherment=False,
        data_encipherment=False, key_agreement=False, key_cert_sign=authority,
        crl_sign=authority, encipher_only=False, decipher_only=False), critical=True)
    if not authority:
        b = b.add_extension(x509.ExtendedKeyUsage([usage]),
                            critical=usage == ExtendedKeyUsageOID.TIME_STAMPING)
    # Key identifiers of their own per certificate: the keys are shared by
    # role, and a chain engine finds issuers by name and key identifier.
    b = b.add_extension(x509.SubjectKeyIdentifier(key_id), critical=False)
    if issuer_key_id is not None:
        b = b.add_extension(x509.AuthorityKeyIdentifier(issuer_key_id, None, None), critical=False)
    if shape.get("san"):
        b = b.add_extension(*raw("2.5.29.17",
                                 seq(*[general_name_der(n) for n in shape["san"]])))
    if shape.get("nc"):
        b = b.add_extension(*raw("2.5.29.30", name_constraints_der(shape["nc"]),
                                 shape["nc"]["critical"]))
    pol = shape.get("pol", {})
    if "policies" in pol:
        b = b.add_extension(*raw("2.5.29.32", seq(*[seq(der_oid(P[p])) for p in pol["policies"]])))
    if pol.get("mappings"):
        b = b.add_extension(*raw("2.5.29.33", seq(*[seq(der_oid(P[a]), der_oid(P[s]))
                                                     for a, s in pol["mappings"]]), True))
    if "constraints" in pol:
        pc = pol["constraints"]
        body = b""
        if "require" in pc:
            body += tlv(0x80, der_int(pc["require"])[2:])
        if "inhibit_mapping" in pc:
            body += tlv(0x81, der_int(pc["inhibit_mapping"])[2:])
        b = b.add_extension(*raw("2.5.29.36", seq(body), True))
    if "inhibit_any" in pol:
        b = b.add_extension(*raw("2.5.29.54", der_int(pol["inhibit_any"]), True))
    cert = b.sign(issuer_key, hashes.SHA256())
    replacements = [r for r in (subject_written, issuer_written) if r]
    return with_names_written(cert, replacements, issuer_key) if replacements else cert


def write_root_only(seed, keys, folder):
    shape = shared_root(seed)
    key_id = hashlib.sha1(("%s/root" % seed).encode()).digest()
    root = build_cert(shape, shape, keys["root"], keys["root"], key_id, None, 1, True)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "root.der"), "wb") as f:
        f.write(root.public_bytes(serialization.Encoding.DER))


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def issue_chain(case, keys, folder):
    """The case's certificates, as PEM files in folder (root.pem, ..., leaf.pem,
    chain.pem leaf first, untrusted.pem: the intermediates); returns them by
    role, and their key identifiers."""
    certs = case["certs"]
    made = {}
    ids = {}
    tag = "%s-%d" % (case["seed"], case["number"])
    for i, shape in enumerate(certs):
        role = shape["role"]
        ids[role] = hashlib.sha1(("%s/%s" % (case["seed"] if shape.get("shared") else tag,
                                             role)).encode()).digest()
        issuer = certs[i - 1] if i else shape
        authority = role != "leaf"
        made[role] = build_cert(shape, issuer, keys[issuer["role"]], keys[role], ids[role],
                                ids[issuer["role"]] if i else None,
                                1 if shape.get("shared") else (case["number"] << 8) + i + 1,
                                authority)
    for role, cert in made.items():
        with open(os.path.join(folder, role + ".pem"), "wb") as f:
            f.write(pem(cert))
    chain = [made[c["role"]] for c in reversed(certs[1:])]  # leaf first, up to the root's child
    with open(os.path.join(folder, "chain.pem"), "wb") as f:
        f.write(b"".join(pem(c) for c in chain))
    with open(os.path.join(folder, "untrusted.pem"), "wb") as f:
        f.write(b"".join(pem(c) for c in chain[1:]))
    return made, ids


