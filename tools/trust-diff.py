#!/usr/bin/env python3
"""Generated differential check of the file-signature trust decision.

Makes certificate chains at random from the parts of RFC 5280's path rules
(name forms and constraints at every depth, self-issued authorities,
certificate policies, mappings, policy constraints and inhibitAnyPolicy),
signs a program with each (osslsigncode) and compares the product's verdict
(util/signatures' file check, run by build/bin/trust_diff_checker.exe under
Wine with each case's root planted in the prefix's "Root" store) with
`openssl verify -policy_check -policy 2.5.29.32.0`, called as the role
fixtures call it (tools/make-role-fixtures.sh: the root as CA file, the
intermediates untrusted, OpenSSL's default purpose).

A few cases put a time stamp on the signature and a certificate the signature
relies on (the signer, its issuer or the stamp's authority) into a
"Disallowed" store for their check: openssl knows no such store, so there the
expected verdict is 5 (distrusted) whatever openssl says.

Where the product means to differ, a named rule of ALLOWANCES explains the
difference: only for the reason it names (openssl's error), and, where the
product accepted, only when openssl agrees about the same chain made again
without the feature the rule names. Where both accepted a chain whose leaf
carries a name openssl reads otherwise than the product (READ_APART: a URI,
mail or DNS name read by its grammar, the DNS root's dot), openssl is asked
again about the chain with that name written as the product reads it, and
the acceptance is a fault when openssl then refuses. Every other
disagreement is a fault, reported with its seed and case number, its files
kept under OUT/faults/ (case.json holds what openssl said about the chain
made again). One case is made again by
  tools/trust-diff.py --seed SEED --only CASE
Run by `make trust-diff` (SEED, CASES, TRUST_DIFF_JOBS, TRUST_DIFF_SECONDS).
"""

import argparse
import concurrent.futures
import copy
import datetime
import fcntl
import hashlib
import ipaddress
import json
import os
import random
import re
import shutil
import string
import subprocess
import sys
import tempfile
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, ObjectIdentifier

HERE = os.path.dirname(os.path.abspath(__file__))
ANY_POLICY = "2.5.29.32.0"
P = {"P1": "1.3.6.1.4.1.55555.3.1", "P2": "1.3.6.1.4.1.55555.3.2",
     "P3": "1.3.6.1.4.1.55555.3.3", "any": ANY_POLICY}
SIGNING_TIME = 1600000000  # 2020-09-13, inside every certificate's dates
START = datetime.datetime(2015, 1, 1)
END = datetime.datetime(2045, 1, 1)
EXPIRED_END = datetime.datetime(2020, 12, 31)
ROLES = ("root", "ca1", "ca2", "ca3", "leaf", "tsa")
EMAIL_ADDRESS = "1.2.840.113549.1.9.1"  # the subject's E=


# ---------------------------------------------------------------- DER writer
def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + der_len(len(content)) + content


def seq(*items):
    return tlv(0x30, b"".join(items))


def der_oid(dotted):
    parts = [int(x) for x in dotted.split(".")]
    body = bytes([parts[0] * 40 + parts[1]])
    for v in parts[2:]:
        chunk = [v & 0x7F]
        v >>= 7
        while v:
            chunk.append(0x80 | (v & 0x7F))
            v >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, body)


def der_int(v):
    return tlv(0x02, v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big"))


# ---------------------------------------------------------------- the parts
ORGS = ["Kelmar Verozaru Inc.", "Other Org", "Brannock Test Software Ltd."]
UNITS = ["Tools", "Signing"]
DOMAINS = ["example.com", "sub.example.com", "other.test"]
HOSTS = ["example.com", "sub.example.com", "a.sub.example.com", "badexample.com",
         "other.test", "x.other.test", "EXAMPLE.com"]
MAILBOXES = ["user@example.com", "user@sub.example.com", "User@example.com",
             "user@EXAMPLE.COM", "user@a.sub.example.com", "user@other.test",
             "user@badexample.com"]
URIS = ["http://example.com/x", "http://sub.example.com/x", "https://a.sub.example.com:8443/y",
        "http://badexample.com/", "ftp://other.test/z", "http://x.other.test",
        "http://EXAMPLE.COM/"]
IPS = ["192.0.2.1", "192.0.2.255", "192.0.3.1", "198.51.100.7", "2001:db8::1",
       "2001:db8:0:1::1", "2001:db9::1"]
NETS = ["192.0.2.0/24", "192.0.2.0/23", "192.0.2.128/25", "198.51.100.0/24", "0.0.0.0/0",
        "2001:db8::/32", "2001:db8::/64", "2001:db8:0:1::/64"]


def dir_name(org, unit=None, cn=None, email=None, org_text=None):
    attrs = [x509.NameAttribute(NameOID.ORGANIZATION_NAME, org_text or org)]
    if unit:
        attrs.append(x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, unit))
    if cn:
        attrs.append(x509.NameAttribute(NameOID.COMMON_NAME, cn))
    if email:
        attrs.append(x509.NameAttribute(NameOID.EMAIL_ADDRESS, email))
    return [{"attrs": [[a.oid.dotted_string, a.value]]} for a in attrs]


def to_x509_name(shape):
    """shape: list of RDN shapes, each {"attrs": [[oid, value], ...]} (several: multi-valued)."""
    rdns = []
    for rdn in shape:
        rdns.append(x509.RelativeDistinguishedName(
            [x509.NameAttribute(ObjectIdentifier(o), v) for o, v in rdn["attrs"]]))
    return x509.Name(rdns)


def random_subject(rng, cn, leaf=False):
    org = rng.choice(ORGS)
    unit = rng.choice(UNITS) if rng.random() < 0.4 else None
    # Edge shapes of a directory value: case and blanks (compared folded).
    text = org
    r = rng.random()
    if r < 0.08:
        text = org.upper()
    elif r < 0.14:
        text = "  " + org.replace(" ", "   ") + " "
    email = None
    if leaf and rng.random() < 0.15:
        email = rng.choice(MAILBOXES)
    shape = dir_name(org, unit, cn, email, org_text=text)
    if rng.random() < 0.08 and unit:
        # A multi-valued first RDN: O and OU together.
        shape = [{"attrs": shape[0]["attrs"] + shape[1]["attrs"]}] + shape[2:]
    return shape


def random_subtree(rng, critical_forms):
    """One GeneralSubtree base as a shape: [form, value]."""
    form = rng.choice(["dir", "dir", "dns", "dns", "mail", "mail", "uri", "uri", "ip", "ip",
                       "other", "rid", "minmax"])
    if form == "dir":
        org = rng.choice(ORGS)
        unit = rng.choice(UNITS) if rng.random() < 0.3 else None
        return ["dir", dir_name(org if rng.random() > 0.1 else org.lower(), unit)]
    if form == "dns":
        d = rng.choice(DOMAINS)
        return ["dns", "." + d if rng.random() < 0.4 else d]
    if form == "mail":
        kind = rng.random()
        if kind < 0.33:
            return ["mail", rng.choice(MAILBOXES[:2] + ["other@example.com"])]
        if kind < 0.66:
            return ["mail", rng.choice(DOMAINS)]
        return ["mail", "." + rng.choice(DOMAINS)]
    if form == "uri":
        return uri_subtree(rng)
    if form == "ip":
        return ["ip", rng.choice(NETS)]
    if form == "minmax":
        inner = random_subtree(rng, critical_forms)
        while inner[0] in ("minmax", "other", "rid"):
            inner = random_subtree(rng, critical_forms)
        return ["minmax", inner]
    critical_forms.append(form)
    return [form, None]


def general_name_der(shape):
    form, value = shape
    if form == "dir":
        return tlv(0xA4, to_x509_name(value).public_bytes())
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


def random_constraints(rng):
    uncheckable = []
    nc = {"permitted": [], "excluded": [], "critical": rng.random() < 0.85}
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        nc["permitted"].append(random_subtree(rng, uncheckable))
    for _ in range(rng.choice([0, 0, 1, 2])):
        nc["excluded"].append(random_subtree(rng, uncheckable))
    if not nc["permitted"] and not nc["excluded"]:
        nc["excluded"].append(random_subtree(rng, uncheckable))
    return nc


def add_uri_constraint(rng, cert):
    """A URI subtree, permitted or excluded, in the certificate's constraints;
    returns its base."""
    nc = cert.setdefault("nc", {"permitted": [], "excluded": [], "critical": rng.random() < 0.85})
    subtree = uri_subtree(rng)
    nc["permitted" if rng.random() < 0.5 else "excluded"].append(subtree)
    return subtree[1]


def host_under(rng, base):
    """Mostly a host the URI base holds (the edge where a misread authority
    passes a permitted subtree), else any."""
    inside = [h for h in HOSTS if (h.lower().endswith(base) and len(h) > len(base)
                                   if base.startswith(".") else h.lower() == base)]
    return rng.choice(inside if inside and rng.random() < 0.7 else HOSTS)


def random_leaf_names(rng):
    names = []
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        form = rng.choice(["dns", "mail", "uri", "ip"])
        names.append([form, rng.choice({"dns": HOSTS, "mail": MAILBOXES, "uri": URIS,
                                         "ip": IPS}[form])])
    return names


# Characters for a URI's authority: every printable ASCII one and two bytes
# above 0x7F (a URI is an IA5String: they are written as single bytes). Those
# RFC 3986 allows nowhere unescaped in an authority come up more often.
PRINTABLE = [chr(c) for c in range(0x20, 0x7F)] + ["\xe9", "\xff"]
OUTSIDE_AUTHORITY = ["\\", " ", "^", "{", "}", "|", "`", '"', "<", ">", "%", "\xe9", "\xff"]


def odd_uri(rng, host):
    """A URI whose authority is at the edge of RFC 3986 3.2 or past it: a
    drawn character at a drawn place of the user part, host or port; percent
    escapes; a second "@"; an empty host; a port that is not digits; the
    DNS root's dot; brackets around a name; an IP literal."""
    scheme = rng.choice(["http", "http", "https", "ftp"])
    tail = rng.choice(["/", "/", "/x", "", "?q", "#f"])

    def insert(text, c):
        i = rng.randrange(len(text) + 1)
        return text[:i] + c + text[i:]

    char = rng.choice(OUTSIDE_AUTHORITY if rng.random() < 0.6 else PRINTABLE)
    kind = rng.choice(["user-char", "user-char", "user-char", "host-char", "port-char", "user",
                       "user", "percent", "at-twice", "empty-host", "port", "root-dot",
                       "brackets", "ip-literal"])
    if kind == "user-char":
        # "evil.test\@example.com": a browser reads the host before the "@".
        authority = insert(rng.choice(["evil.test", "user", "u:pw"]), char) + "@" + host
    elif kind == "host-char":
        authority = insert(host, char)
    elif kind == "port-char":
        authority = host + ":" + insert(rng.choice(["", "80", "8443"]), char)
    elif kind == "user":
        authority = rng.choice(["user", "user:secret", ":", "", "u%41ser", "a!$&'()*+,;=b",
                                "evil.test", "x.other.test:80"]) + "@" + host
    elif kind == "percent":
        i = rng.randrange(len(host))
        authority = rng.choice([host[:i] + "%%%02X" % ord(host[i]) + host[i + 1:],
                                host[:i] + "%" + host[i:], "user%zz@" + host])
    elif kind == "at-twice":
        authority = rng.choice(["a@b@", "evil.test@user@", "@@"]) + host
    elif kind == "empty-host":
        authority = rng.choice(["", "@", ":80", "user@", "user@:8080", "[]"])
    elif kind == "port":
        authority = host + ":" + rng.choice(["", "0", "8080", "65536", "80a", "x", "-1", "+80",
                                             "80:80", "0x50"])
    elif kind == "root-dot":
        authority = rng.choice(["", "user@"]) + host + "." + rng.choice(["", ":8080"])
    elif kind == "brackets":
        authority = rng.choice(["[%s]", "[%s", "%s]", "[%s]:80"]) % host
    else:
        authority = rng.choice(["[2001:db8::1]", "[2001:db8::1]:8080", "[v1.example.com]",
                                "[::ffff:192.0.2.1]", "[2001:db8::1%25eth0]", "192.0.2.1",
                                "[192.0.2.1]", "[2001:db8::g]"])
    return "%s://%s%s" % (scheme, authority, tail)


def uri_subtree(rng):
    d = rng.choice(DOMAINS)
    return ["uri", "." + d if rng.random() < 0.5 else d]


# Characters for a mail or DNS name: those outside a host name and a dot-atom
# local part come up more often, and NUL (a reader that stops there sees
# another name).
ODD_NAME_CHARS = [" ", "\0", "\\", '"', "(", ")", ",", ":", ";", "<", ">", "[", "]", "@",
                  "/", "%", "*", ".", "\xe9", "\xff"]
LOCAL_PARTS = ["user", "User", "first.last", "a+b", "o'brien"]


def insert_at(rng, text, c):
    i = rng.randrange(len(text) + 1)
    return text[:i] + c + text[i:]


def odd_mail(rng, local, host):
    """A mail name at the edge of a mailbox (RFC 5321 4.1.2: a dot-string or a
    quoted string, "@", a host name) or past it: no local part, no "@", the
    DNS root's dot on the host, a drawn character at a drawn place of the
    local part, around the "@" or in the host, quoted local parts, case in
    the local part, a second "@", empty atoms or labels."""
    char = rng.choice(ODD_NAME_CHARS if rng.random() < 0.6 else PRINTABLE + ["\0"])
    kind = rng.choice(["no-local", "no-local", "no-at", "root-dot", "root-dot", "local-char",
                       "local-char", "at-char", "host-char", "host-char", "quoted", "quoted",
                       "case", "at-twice", "dots", "empty"])
    if kind == "no-local":
        return "@" + rng.choice([host, host, host.upper()])
    if kind == "no-at":
        return rng.choice([host, local + host, local + "." + host, local, local + "%" + host])
    if kind == "root-dot":
        return rng.choice([local, local, '"%s"' % local]) + "@" + host + "."
    if kind == "local-char":
        return insert_at(rng, local, char) + "@" + host
    if kind == "at-char":
        return rng.choice([local + char + "@" + host, local + "@" + char + host])
    if kind == "host-char":
        return local + "@" + insert_at(rng, host, char)
    if kind == "quoted":
        return rng.choice(['"%s"' % local, '"us er"', '"a@b"', '"a\\"b"', '"a\\\\b"',
                           '"%s"' % insert_at(rng, local, char), '"%s' % local, 'us"er',
                           '"a"b', '"a"."b"']) + "@" + host
    if kind == "case":
        return rng.choice([local.upper(), local.capitalize(), local.lower()]) + "@" + \
            rng.choice([host, host.upper()])
    if kind == "at-twice":
        return rng.choice(["a@b@", "@@", local + "@@", '"a"@b@']) + host
    if kind == "dots":
        return rng.choice([".%s@%s", "%s.@%s", "%s..x@%s", "%s@.%s", "%s@%s..",
                           "%s@x..%s"]) % (local, host)
    return rng.choice(["", "@", local + "@"])


def odd_dns(rng, host):
    """A DNS name at the edge of a host name (letters, digits, "-", "_", dots
    between labels, a leading "*." wildcard label, the DNS root's dot) or
    past it: a drawn character at a drawn place, NUL, a port, a path, a
    backslash, blanks, wildcard forms, empty labels."""
    char = rng.choice(ODD_NAME_CHARS if rng.random() < 0.6 else PRINTABLE + ["\0"])
    kind = rng.choice(["char", "char", "char", "root-dot", "root-dot", "wildcard", "wildcard",
                       "port-path", "nul", "dots", "empty"])
    if kind == "char":
        return insert_at(rng, host, char)
    if kind == "root-dot":
        return rng.choice(["%s.", "%s.", "*.%s."]) % host
    if kind == "wildcard":
        return rng.choice(["*.%s", "*.%s", "*%s", "x*.%s", "*.*.%s", "x.*.%s", "**.%s", "*",
                           "*."]).replace("%s", host)
    if kind == "port-path":
        return rng.choice(["%s:443", "%s/x", "%s\\", " %s", "%s ", "%s:", "http://%s",
                           "user@%s"]) % host
    if kind == "nul":
        return rng.choice(["%s\0", "evil.test\0.%s", "\0%s", "%s\0.evil.test"]) % host
    if kind == "dots":
        return rng.choice([".%s", "%s..", "..%s", host.replace(".", "..", 1)]).replace("%s", host)
    return rng.choice(["", "."])


def add_odd_name(seed, number, case):
    """Mostly nothing; else an odd mail or DNS name on the leaf under a
    subtree of its form, permitted or excluded, in the constraints of the
    root or an intermediate. Drawn apart from the rest of the case, so a
    seed's other cases stay what they were."""
    rng = random.Random("%s:%d:names" % (seed, number))
    if rng.random() >= 0.15:
        return
    certs = case["certs"]
    at = rng.randrange(len(certs) - 1)
    if at == 0 and certs[0].get("shared"):
        certs[0] = {"role": "root", "subject": dir_name("Vostrel Trust Diff", None,
                                                         "Root %s-%d" % (seed, number))}
    form = rng.choice(["mail", "dns"])
    domain = rng.choice(DOMAINS)
    local = rng.choice(LOCAL_PARTS)
    if form == "mail":
        kind = rng.random()
        if kind < 0.3:
            local = "user" if rng.random() < 0.6 else local
            base = rng.choice(["user@", "other@"]) + domain
        else:
            base = ("." if kind < 0.6 else "") + domain
        host = host_under(rng, base.partition("@")[2] or base)
        name = odd_mail(rng, local, host)
    else:
        base = ("." if rng.random() < 0.4 else "") + domain
        host = host_under(rng, base if rng.random() < 0.5 else "." + base.lstrip("."))
        name = odd_dns(rng, host)
    nc = certs[at].setdefault("nc", {"permitted": [], "excluded": [],
                                     "critical": rng.random() < 0.85})
    nc["permitted" if rng.random() < 0.5 else "excluded"].append([form, base])
    leaf = certs[-1]
    # A mail name in the subject's E= instead, now and then (ASCII there: the
    # attribute is written as text; not on a self-issued leaf, which would no
    # longer be one).
    if (form == "mail" and rng.random() < 0.2 and all(ord(c) < 0x80 for c in name)
            and leaf["subject"] != certs[-2]["subject"]):
        leaf["subject"] = leaf["subject"] + [{"attrs": [[EMAIL_ADDRESS, name]]}]
    else:
        leaf["san"].insert(rng.randrange(len(leaf["san"]) + 1), [form, name])


def random_policies(rng, authority):
    """Certificate policies (None: no extension), mappings and constraints."""
    pol = {}
    if rng.random() < 0.75:
        chosen = rng.sample(["P1", "P2", "P3", "any"], rng.choice([1, 1, 2, 3]))
        pol["policies"] = chosen
    if authority:
        if rng.random() < 0.3:
            pairs = [("P1", "P2"), ("P2", "P3"), ("P1", "P3"), ("P3", "P1"), ("P2", "P1")]
            if rng.random() < 0.4:
                mappings = [("P1", "P2"), ("P2", "P3")]  # one after the other
            else:
                mappings = rng.sample(pairs, rng.choice([1, 2]))
            if rng.random() < 0.05:
                mappings.append(rng.choice([("any", "P1"), ("P1", "any")]))
            pol["mappings"] = mappings
        if rng.random() < 0.35:
            pc = {}
            if rng.random() < 0.7:
                pc["require"] = rng.choice([0, 0, 1, 2])
            if rng.random() < 0.5 or not pc:
                pc["inhibit_mapping"] = rng.choice([0, 1, 2])
            pol["constraints"] = pc
        if rng.random() < 0.2:
            pol["inhibit_any"] = rng.choice([0, 0, 1, 2])
    elif rng.random() < 0.05:
        pol["constraints"] = {"require": 0}
    return pol


def make_case(seed, number):
    """The description of one case: what each certificate carries."""
    rng = random.Random("%s:%d" % (seed, number))
    tag = "%s-%d" % (seed, number)
    case = {"seed": str(seed), "number": number, "certs": []}
    if rng.random() < 0.04:
        return make_distrust_case(rng, case, tag)
    depth = rng.choice([1, 2, 2, 3])
    # An odd URI on the leaf, under a URI constraint of one authority (the root
    # or an intermediate), permitted or excluded.
    odd_at = rng.randrange(depth + 1) if rng.random() < 0.15 else None
    odd_base = None
    root = {"role": "root", "subject": dir_name("Vostrel Trust Diff", None, "Root " + tag)}
    if rng.random() < 0.25:
        root["nc"] = random_constraints(rng)
    if rng.random() < 0.1:
        root["pol"] = random_policies(rng, True)
    if odd_at == 0:
        odd_base = add_uri_constraint(rng, root)
    if not root.get("nc") and not root.get("pol"):
        root = shared_root(seed)
    case["certs"].append(root)
    for k in range(1, depth + 1):
        ca = {"role": "ca%d" % k}
        prev = case["certs"][-1]
        if k >= 2 and rng.random() < 0.2:
            ca["subject"] = prev["subject"]  # self-issued: a key rollover
        else:
            ca["subject"] = random_subject(rng, "CA%d %s" % (k, tag))
        if rng.random() < 0.35:
            ca["nc"] = random_constraints(rng)
        if odd_at == k:
            odd_base = add_uri_constraint(rng, ca)
        ca["pol"] = random_policies(rng, True)
        case["certs"].append(ca)
    leaf = {"role": "leaf"}
    r = rng.random()
    if r < 0.04:
        leaf["subject"] = case["certs"][-1]["subject"]  # self-issued leaf
    elif r < 0.10:
        # A host-like common name and no alternative DNS name.
        leaf["subject"] = dir_name(rng.choice(ORGS), None, rng.choice(HOSTS[:6]))
    else:
        leaf["subject"] = random_subject(rng, "Leaf " + tag, leaf=True)
    leaf["san"] = random_leaf_names(rng)
    if odd_at is not None:
        leaf["san"].insert(rng.randrange(len(leaf["san"]) + 1),
                           ["uri", odd_uri(rng, host_under(rng, odd_base))])
    leaf["pol"] = random_policies(rng, False)
    case["certs"].append(leaf)
    add_odd_name(seed, number, case)
    return case


def shared_root(seed):
    """The root of every case whose root carries nothing of its own: the same
    certificate, byte for byte (RSA signatures are deterministic), planted
    once for the whole run; a store of fewer roots keeps each check fast."""
    return {"role": "root", "subject": dir_name("Vostrel Trust Diff", None, "Root %s" % seed),
            "shared": True}


def make_distrust_case(rng, case, tag):
    case["stamp"] = True
    case["certs"] = [
        {"role": "root", "subject": dir_name("Vostrel Trust Diff", None, "Root " + tag)},
        {"role": "ca1", "subject": dir_name("Vostrel Trust Diff", None, "CA1 " + tag)},
        {"role": "leaf", "subject": dir_name("Kelmar Verozaru Inc.", None, "Leaf " + tag),
         "expired": rng.random() < 0.5},
    ]
    case["tsa_issuer"] = rng.choice(["root", "ca1"])
    case["disallow"] = rng.choice(["leaf", "ca1", "tsa", "tsa", "none"])
    case["store"] = rng.choice(["machine", "user"])
    return case


# ---------------------------------------------------------------- making certificates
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


def build_cert(shape, issuer_spec, issuer_key, key, key_id, issuer_key_id, serial, authority,
               usage=ExtendedKeyUsageOID.CODE_SIGNING):
    b = (x509.CertificateBuilder()
         .subject_name(to_x509_name(shape["subject"]))
         .issuer_name(to_x509_name(issuer_spec["subject"]))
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
    return b.sign(issuer_key, hashes.SHA256())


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


OPENSSL_ERROR = re.compile(r"error (\d+) at (\d+) depth lookup: (.*)")


def openssl_verdict(lines, ok):
    """openssl's verdict: pass or not, its error and OK lines, and each error
    it reported as [code, depth, text] (it goes on past a few kinds, such as
    a path length exceeded, and stops at the first other)."""
    detail = [d for d in lines if "error" in d or "OK" in d]
    errors = []
    for d in detail:
        m = OPENSSL_ERROR.search(d)
        if m:
            errors.append([int(m.group(1)), int(m.group(2)), m.group(3).strip()])
    return {"pass": ok, "detail": detail, "errors": errors}


def ask_openssl(folder, extra=()):
    verify = ["openssl", "verify", "-policy_check", "-policy", ANY_POLICY] + list(extra) + [
        "-CAfile", os.path.join(folder, "root.pem")]
    if os.path.getsize(os.path.join(folder, "untrusted.pem")):
        verify += ["-untrusted", os.path.join(folder, "untrusted.pem")]
    r = subprocess.run(verify + [os.path.join(folder, "leaf.pem")], capture_output=True, text=True,
                       errors="replace")
    return r.returncode == 0, (r.stdout + r.stderr).strip().splitlines()


class Reissuer:
    """Makes a changed case's chain again, in a scratch folder under work, and
    asks openssl about it: the allowance rules' second question."""

    def __init__(self, keys, work):
        self.keys = keys
        self.work = work

    def __call__(self, case):
        os.makedirs(self.work, exist_ok=True)
        folder = tempfile.mkdtemp(prefix="c%d-" % case["number"], dir=self.work)
        try:
            issue_chain(case, self.keys, folder)  # the certificates, as files
            ok, lines = ask_openssl(folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        case["openssl"] = openssl_verdict(lines, ok)
        return case


def write_case(case, keys, folder, out):
    """The certificates, the signed program and openssl's verdict of one case."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    certs = case["certs"]
    made, ids = issue_chain(case, keys, folder)
    tag = "%s-%d" % (case["seed"], case["number"])
    with open(os.path.join(folder, "root.der"), "wb") as f:
        f.write(made["root"].public_bytes(serialization.Encoding.DER))
    sign = ["osslsigncode", "sign", "-certs", os.path.join(folder, "chain.pem"),
            "-key", os.path.join(out, "keys", "leaf.key"), "-h", "sha256",
            "-time", str(SIGNING_TIME)]
    openssl_at = []
    if case.get("stamp"):
        issuer_role = case["tsa_issuer"]
        ids["tsa"] = hashlib.sha1(("%s/tsa" % tag).encode()).digest()
        issuer_spec = next(c for c in certs if c["role"] == issuer_role)
        tsa_spec = {"role": "tsa", "subject": dir_name("Vostrel Trust Diff", None, "TSA " + tag)}
        tsa = build_cert(tsa_spec, issuer_spec, keys[issuer_role], keys["tsa"], ids["tsa"],
                         ids[issuer_role], (case["number"] << 8) + 99, False,
                         ExtendedKeyUsageOID.TIME_STAMPING)
        made["tsa"] = tsa
        with open(os.path.join(folder, "tsa.pem"), "wb") as f:
            f.write(pem(tsa))
        with open(os.path.join(folder, "tsa-certs.pem"), "wb") as f:
            f.write(pem(tsa) + (pem(made["ca1"]) if issuer_role == "ca1" else b""))
        sign += ["-TSA-certs", os.path.join(folder, "tsa-certs.pem"),
                 "-TSA-key", os.path.join(out, "keys", "tsa.key"),
                 "-TSA-time", str(SIGNING_TIME)]
        openssl_at = ["-attime", str(SIGNING_TIME)]
    if case.get("disallow", "none") != "none":
        with open(os.path.join(folder, "disallowed.der"), "wb") as f:
            f.write(made[case["disallow"]].public_bytes(serialization.Encoding.DER))
    sign += ["-in", os.path.join(out, "unsigned.exe"),
             "-out", os.path.join(folder, "signed.exe")]
    r = subprocess.run(sign, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("osslsigncode failed for case %s: %s" % (tag, r.stderr.strip()))
    ok, lines = ask_openssl(folder, openssl_at)
    if ok and case.get("stamp"):
        untrusted = ["-untrusted", os.path.join(folder, "ca1.pem")] \
            if case["tsa_issuer"] == "ca1" else []
        r = subprocess.run(["openssl", "verify", "-attime", str(SIGNING_TIME), "-CAfile",
                            os.path.join(folder, "root.pem")] + untrusted +
                           [os.path.join(folder, "tsa.pem")], capture_output=True, text=True)
        ok = r.returncode == 0
        lines += (r.stdout + r.stderr).strip().splitlines()
    case["openssl"] = openssl_verdict(lines, ok)
    with open(os.path.join(folder, "case.json"), "w") as f:
        json.dump(case, f, indent=1)
    return case


# ---------------------------------------------------------------- where the product differs
TRUST_INVALID_NAME = 0x800B0114    # CERT_E_INVALID_NAME
TRUST_INVALID_POLICY = 0x800B0113  # CERT_E_INVALID_POLICY
TRUST_WRONG_USAGE = 0x800B0110     # CERT_E_WRONG_USAGE
# openssl's errors of a name checked against a constraint (code, text).
PERMITTED_VIOLATION = (47, "permitted subtree violation")
EXCLUDED_VIOLATION = (48, "excluded subtree violation")
SUBTREE_MINMAX = (49, "name constraints minimum and maximum not supported")
UNSUPPORTED_NAME_SYNTAX = (53, "unsupported or invalid name syntax")


def constraint_sets(case):
    """(certificate index, constraints) of every authority, the root included."""
    return [(i, c["nc"]) for i, c in enumerate(case["certs"][:-1]) if c.get("nc")]


def has_uncheckable(nc, forms):
    return any(s[0] in forms for s in nc["permitted"] + nc["excluded"])


def leaf_host_like_cn(case):
    leaf = case["certs"][-1]
    cns = [v for rdn in leaf["subject"] for o, v in rdn["attrs"] if o == "2.5.4.3"]
    has_dns = any(n[0] == "dns" for n in leaf.get("san", []))
    return not has_dns and any("." in cn and " " not in cn for cn in cns)


def subtree_form(subtree):
    """The name form of a subtree (a distance subtree's: its base's)."""
    return subtree[1][0] if subtree[0] == "minmax" else subtree[0]


def chain_has_form(case, form):
    """A subtree of the form in any authority's constraints (a distance's base too)."""
    return any(subtree_form(s) == form
               for _, nc in constraint_sets(case) for s in nc["permitted"] + nc["excluded"])


def openssl_errors_only(case, kinds, depth=None):
    """openssl refused, and every error it reported is one of kinds (code, text),
    at the given depth when one is given (0: the leaf)."""
    errors = case["openssl"].get("errors", [])
    return bool(errors) and all((code, text) in kinds and (depth is None or at == depth)
                                for code, at, text in errors)


UNRESERVED = frozenset(string.ascii_letters + string.digits + "-._~")
SUB_DELIMS = frozenset("!$&'()*+,;=")


def escaped_text(text, allowed):
    """Every character allowed, or a percent escape of two hex digits."""
    i = 0
    while i < len(text):
        if text[i] == "%":
            if len(text) < i + 3 or not all(c in string.hexdigits for c in text[i + 1:i + 3]):
                return False
            i += 3
        elif text[i] in allowed:
            i += 1
        else:
            return False
    return True


def rfc3986_uri_host(uri):
    """The host RFC 3986 (3.2) reads in a URI, an IP literal with its brackets;
    None when the URI names no host: no authority, an authority that does not
    match the grammar (userinfo of unreserved characters, percent escapes,
    sub-delims and ":"; a host that is an IP literal or a reg-name; a port of
    digits), an empty host, or a host written with percent escapes (which may
    spell another host: the product reads no host there)."""
    m = re.match(r"[A-Za-z][A-Za-z0-9+.-]*://", uri)
    if not m:
        return None
    authority = re.split(r"[/?#]", uri[m.end():], maxsplit=1)[0]
    userinfo, at, hostport = authority.rpartition("@")
    if at and not escaped_text(userinfo, UNRESERVED | SUB_DELIMS | {":"}):
        return None
    if hostport.startswith("["):
        close = hostport.find("]")
        if close < 0:
            return None
        host, port = hostport[:close + 1], hostport[close + 1:]
        inner = host[1:-1]
        if not re.fullmatch(r"[vV][0-9A-Fa-f]+\.[-A-Za-z0-9._~!$&'()*+,;=:]+", inner):
            try:
                if "%" in inner:
                    return None
                ipaddress.IPv6Address(inner)
            except ValueError:
                return None
    else:
        host, colon, port = hostport.partition(":")
        port = colon + port
        if not escaped_text(host, UNRESERVED | SUB_DELIMS):
            return None
    if port and not re.fullmatch(r":[0-9]*", port):
        return None
    if not host or "%" in host:
        return None
    return host


def openssl_uri_host(uri):
    """The host openssl 3.0 reads in a URI it checks against a URI constraint:
    after the first ":" and "//", up to the next ":", or else up to the next
    "/"; None where it calls the name's syntax unsupported (no "//" after the
    first ":", or an empty host)."""
    colon = uri.find(":")
    if colon < 0 or uri[colon + 1:colon + 3] != "//":
        return None
    rest = uri[colon + 3:]
    end = rest.find(":")
    if end < 0:
        end = rest.find("/")
    host = rest if end < 0 else rest[:end]
    return host or None


def with_leaf_names(case, form, rewrite):
    """A copy of the case whose leaf names of the form are rewrite(name) (None:
    unchanged), or None when none changed. A mail name is also read in the
    subject's E= (as the product and openssl read it); rewritten there, only
    that attribute of the subject changes, which no directory subtree drawn
    here reaches."""
    other = copy.deepcopy(case)
    leaf = other["certs"][-1]
    changed = False
    places = [n for n in leaf.get("san", []) if n[0] == form]
    if form == "mail":
        places += [a for rdn in leaf["subject"] for a in rdn["attrs"] if a[0] == EMAIL_ADDRESS]
    for n in places:
        new = rewrite(n[1])
        if new is not None and new != n[1]:
            n[1] = new
            changed = True
    return other if changed else None


def with_leaf_uris(case, rewrite):
    return with_leaf_names(case, "uri", rewrite)


def name_difference_at_leaf(case, ok, status, err):
    """openssl and the product differ over the leaf's names only: openssl refused
    with nothing but a name checked against a constraint at the leaf while the
    product took it, or openssl took it while the product refused the names."""
    if ok:
        return status == 1 and err == TRUST_INVALID_NAME
    return status == 2 and openssl_errors_only(
        case, (PERMITTED_VIOLATION, EXCLUDED_VIOLATION, UNSUPPORTED_NAME_SYNTAX), depth=0)


HOST_LABEL = re.compile(r"[A-Za-z0-9_-]+")
# RFC 5321 4.1.2's atext: what a dot-string local part is made of.
ATEXT = frozenset(string.ascii_letters + string.digits + "!#$%&'*+-/=?^_`{|}~")


def host_name(text, wildcard=False):
    """The host a DNS name (wildcard: a leading "*." label allowed) or a mail
    host names, without the DNS root's dot; None when it names none: labels of
    letters, digits, "-" and "_" between single dots."""
    if text.endswith("."):
        text = text[:-1]
    labels = text.split(".")
    if wildcard and len(labels) > 1 and labels[0] == "*":
        labels = labels[1:]
    if not all(HOST_LABEL.fullmatch(label) for label in labels):
        return None
    return text


def mailbox(name):
    """(local part as written, host) of a mail name that is a mailbox (RFC 5321
    4.1.2: a dot-string or a quoted string, "@", a host name); None when it is
    none."""
    if name.startswith('"'):
        i = 1
        while i < len(name) and name[i] != '"':
            if name[i] == "\\":
                i += 1
            if i >= len(name) or not 0x20 <= ord(name[i]) <= 0x7E:
                return None
            i += 1
        if i >= len(name):
            return None
        local, at, domain = name[:i + 1], name[i + 1:i + 2], name[i + 2:]
        if at != "@":
            return None
    else:
        local, at, domain = name.partition("@")
        if not at or not all(atom and set(atom) <= ATEXT for atom in local.split(".")):
            return None
    host = host_name(domain)
    return None if host is None else (local, host)


def ascii_name(name):
    # A byte above 0x7F is the name-outside-ia5 rule's.
    return all(ord(c) < 0x80 for c in name)


# Names the product and openssl read apart. Each: the chain with the leaf's
# names of that feature written so that both read them alike (None: the leaf
# carries none, or no constraint of their form reaches them).
NO_MAILBOX = "vostrel-no-mailbox"   # no "@": openssl calls its syntax unsupported


def uri_without_rfc3986_host_rewrite(case):
    # The product refuses such a URI under any URI constraint; openssl refuses
    # a URI without "//" under any URI constraint: that spelling is the same
    # question to both.
    if not chain_has_form(case, "uri"):
        return None
    return with_leaf_uris(case, lambda u: "urn:vostrel:no-host"
                          if rfc3986_uri_host(u) is None and openssl_uri_host(u) else None)


def uri_host_read_by_rfc3986_rewrite(case):
    # Both read the same host in "scheme://HOST/".
    if not chain_has_form(case, "uri"):
        return None

    def rewrite(u):
        rfc, ours = rfc3986_uri_host(u), openssl_uri_host(u)
        if rfc is not None and (ours or "").lower() != rfc.lower():
            return "http://%s/" % rfc
        return None
    return with_leaf_uris(case, rewrite)


def uri_host_with_root_dot_rewrite(case):
    if not chain_has_form(case, "uri"):
        return None

    def rewrite(u):
        rfc = rfc3986_uri_host(u)
        if rfc is not None and len(rfc) > 1 and rfc.endswith(".") and not rfc.startswith("["):
            return "http://%s/" % rfc[:-1]
        return None
    return with_leaf_uris(case, rewrite)


def mail_without_mailbox_rewrite(case):
    # The product refuses a mail name that is no mailbox under any mail
    # constraint; openssl refuses one without "@" under any mail constraint.
    if not chain_has_form(case, "mail"):
        return None
    return with_leaf_names(case, "mail", lambda m: NO_MAILBOX
                           if ascii_name(m) and mailbox(m) is None else None)


def refused_host(case):
    """A host name outside a permitted DNS subtree of the chain, else inside
    an excluded one: both refuse it."""
    sets = [nc for _, nc in constraint_sets(case)]
    if any(subtree_form(s) == "dns" for nc in sets for s in nc["permitted"]):
        return "no-host.invalid"
    for base in (s[1] for nc in sets for s in nc["excluded"] if s[0] == "dns"):
        return "x" + base if base.startswith(".") else base or "x"
    return None


def dns_without_host_rewrite(case):
    # The product refuses a DNS name that is no host name under any DNS
    # constraint; openssl reads no DNS name as bad syntax, so it is asked
    # about a host every DNS subtree of the chain together refuses.
    host = refused_host(case)
    if host is None:
        return None
    return with_leaf_names(case, "dns", lambda d: host
                           if ascii_name(d) and host_name(d, wildcard=True) is None else None)


def host_with_root_dot_rewrite(case):
    # A DNS name or a mailbox's host written with the root's dot: openssl
    # compares the text.
    other = None
    if chain_has_form(case, "dns"):
        other = with_leaf_names(case, "dns", lambda d: d[:-1] if len(d) > 1 and d.endswith(".")
                                and host_name(d, wildcard=True) is not None else None)
    if chain_has_form(case, "mail"):
        other = with_leaf_names(other or case, "mail", lambda m: m[:-1] if m.endswith(".")
                                and mailbox(m) is not None else None) or other
    return other


def refused_for_no_host(rewrite):
    """A rule for a name the product reads as no host: refusals only, and only
    when openssl refuses the chain with the name written as one it reads as
    bad too."""
    return lambda case, ok, status, err: (
        ok and status == 1 and err == TRUST_INVALID_NAME and rewrite(case)) or False


def read_apart_at_leaf(rewrite):
    """A rule for a name the two read apart: only when their only difference is
    over the leaf's names, and openssl agrees about the chain with the name
    written as both read it."""
    return lambda case, ok, status, err: (
        name_difference_at_leaf(case, ok, status, err) and rewrite(case)) or False


# Where an acceptance both agree on may still be wrong: openssl's reading of
# these names is not the product's, so the chain is asked about again with
# them written as the product reads them.
READ_APART = [
    ("uri-without-rfc3986-host", uri_without_rfc3986_host_rewrite),
    ("uri-host-read-by-rfc3986", uri_host_read_by_rfc3986_rewrite),
    ("uri-host-with-root-dot", uri_host_with_root_dot_rewrite),
    ("mail-name-without-mailbox", mail_without_mailbox_rewrite),
    ("dns-name-without-host", dns_without_host_rewrite),
    ("dns-or-mail-host-with-root-dot", host_with_root_dot_rewrite),
]


def mapping_inhibited(case):
    """An intermediate carries policy mappings at a depth where an
    inhibitPolicyMapping above it has come into force (RFC 5280 6.1.4(b), (h),
    (i): the count of a certificate's skip certificates starts below it, and a
    self-issued certificate does not count; the trust anchor is no part of the
    path)."""
    certs = case["certs"]
    for k in range(2, len(certs) - 1):
        if not certs[k].get("pol", {}).get("mappings"):
            continue
        for j in range(1, k):
            skip = certs[j].get("pol", {}).get("constraints", {}).get("inhibit_mapping")
            if skip is None:
                continue
            between = sum(1 for i in range(j + 1, k)
                          if certs[i]["subject"] != certs[i - 1]["subject"])
            if skip - between <= 0:
                return True
    return False


def leaf_name_outside_ia5(case):
    """A leaf alternative name of an IA5String form (DNS, mail, URI) with a
    character above 0x7F (written as one byte)."""
    return any(n[0] in ("dns", "mail", "uri") and any(ord(c) > 0x7F for c in n[1])
               for n in case["certs"][-1].get("san", []))


def host_like_common_name(case, ok, status, err):
    if not (not ok and status == 2 and leaf_host_like_cn(case) and chain_has_form(case, "dns")
            and openssl_errors_only(case, (PERMITTED_VIOLATION, EXCLUDED_VIOLATION), depth=0)):
        return False
    # The same chain without DNS subtrees: the leaf names no DNS name, so for
    # the product they restrict nothing in it, and openssl has nothing left to
    # check its common name against. The subject stays as it is: a directory
    # subtree holding it (common name and all) is still asked about.
    other = copy.deepcopy(case)
    for i, nc in constraint_sets(other):
        nc["permitted"] = [s for s in nc["permitted"] if subtree_form(s) != "dns"]
        nc["excluded"] = [s for s in nc["excluded"] if subtree_form(s) != "dns"]
        if not nc["permitted"] and not nc["excluded"]:
            del other["certs"][i]["nc"]
    return other


def subtree_with_minimum_or_maximum(case, ok, status, err):
    sets = constraint_sets(case)
    if ok:
        return status == 1 and err == TRUST_INVALID_NAME and any(
            nc["critical"] and has_uncheckable(nc, ("minmax",)) for _, nc in sets)
    if not (status == 2 and openssl_errors_only(case, (SUBTREE_MINMAX,)) and any(
            not nc["critical"] and has_uncheckable(nc, ("minmax",)) for _, nc in sets)):
        return False
    # The product checks the base of a distance subtree in a non-critical
    # extension: the same chain with the base alone.
    other = copy.deepcopy(case)
    for _, nc in constraint_sets(other):
        if not nc["critical"]:
            nc["permitted"] = [s[1] if s[0] == "minmax" else s for s in nc["permitted"]]
            nc["excluded"] = [s[1] if s[0] == "minmax" else s for s in nc["excluded"]]
    return other


# Each: name, why the product may differ, and when it applies: a function of
# the case, openssl's verdict, the product's status and last trust error that
# gives False (it does not apply), True (the product refuses by a rule of its
# own, whatever else the chain holds), or the same chain without the feature
# the rule names, as the product reads it alike: openssl is asked again about
# that one, and the difference is explained only when openssl's new verdict
# agrees with the product's, or differs by an allowance again. An acceptance
# is never explained without that second question.
ALLOWANCES = [
    ("critical-constraint-of-an-unchecked-form",
     "A critical nameConstraints extension holding an otherName or registeredID subtree "
     "restricts names no rule here checks: what it restricts cannot be honoured, so the chain "
     "is refused (CERT_E_INVALID_NAME) as Windows' chain engine refuses it; openssl looks at a "
     "subtree only when a certificate carries a name of its form.",
     lambda case, ok, status, err: ok and status == 1 and err == TRUST_INVALID_NAME and any(
         nc["critical"] and has_uncheckable(nc, ("other", "rid"))
         for _, nc in constraint_sets(case))),
    ("subtree-with-minimum-or-maximum",
     "RFC 5280 4.2.1.10: minimum MUST be zero and maximum MUST be absent. A critical subtree "
     "with a distance breaks the RFC and cannot be checked: refused as an unchecked form (in "
     "a non-critical extension, which breaks the RFC too, its base is checked: openssl, which "
     "refuses the distance when a certificate carries a name of its form, is asked again "
     "about the chain with the base alone).",
     subtree_with_minimum_or_maximum),
    ("anyPolicy-mapping-without-policies",
     "RFC 5280 6.1.4(a): a path whose policy mappings map to or from anyPolicy is refused, "
     "whatever the policies; openssl 3.0 reads a certificate's mappings only when it also "
     "carries certificate policies.",
     lambda case, ok, status, err: ok and status == 1 and err == TRUST_INVALID_POLICY and any(
         "policies" not in c.get("pol", {}) and any("any" in m for m in c["pol"].get("mappings", []))
         for c in case["certs"][1:-1])),
    ("self-issued-leaf-explicit-policy",
     "RFC 5280 6.1.5(a) counts the end certificate down for requireExplicitPolicy whether or "
     "not it is self-issued; openssl 3.0 passes over a self-issued leaf as over a self-issued "
     "intermediate, so a requirement that falls due at such a leaf goes unenforced there.",
     lambda case, ok, status, err: ok and status == 1 and err == TRUST_INVALID_POLICY
     and case["certs"][-1]["subject"] == case["certs"][-2]["subject"]
     and any("require" in c.get("pol", {}).get("constraints", {}) for c in case["certs"][1:])),
    ("mapping-past-an-inhibition",
     "RFC 5280 6.1.3(d)(2) and 6.1.4(b)(1): a certificate's anyPolicy counts only while "
     "inhibitAnyPolicy has not come into force, and only a policy valid at that certificate "
     "can be mapped; openssl 3.0 records the issuer policies a certificate listing anyPolicy "
     "maps as policies of the certificate itself, inhibited or not, so they stay valid below it. "
     "RFC 5280 6.1.4(b)(2): where inhibitPolicyMapping has come into force, a certificate's "
     "mappings delete the issuer policies they name from the tree; openssl 3.0 leaves them "
     "valid, unmapped. Refusals only.",
     lambda case, ok, status, err: ok and status == 1 and err == TRUST_INVALID_POLICY and (any(
         "any" in c.get("pol", {}).get("policies", []) and c["pol"].get("mappings")
         and any("inhibit_any" in above.get("pol", {}) for above in case["certs"][1:k])
         for k, c in enumerate(case["certs"][1:-1], start=1)) or mapping_inhibited(case))),
    ("host-like-common-name",
     "openssl also checks a leaf's common name that looks like a host name against DNS "
     "constraints when the leaf has no DNS alternative name (a rule for TLS servers); "
     "Windows' chain engine constrains the subject as a directory name only. Applies when "
     "openssl's only errors are subtree violations at the leaf, and openssl agrees about the "
     "same chain without its DNS subtrees (the subject unchanged: a directory subtree holding "
     "it still counts).",
     host_like_common_name),
    ("name-outside-ia5",
     "An IA5String holds ASCII only: an alternative name of the DNS, mail or URI form with a "
     "byte above 0x7F is an extension whose content is not what its type requires, and the "
     "certificate is refused as undecodable (CERT_E_WRONG_USAGE), as the platform's decoder "
     "refuses it; openssl takes the bytes as they are.",
     lambda case, ok, status, err: ok and status == 1 and err == TRUST_WRONG_USAGE
     and leaf_name_outside_ia5(case)),
    ("uri-without-rfc3986-host",
     "A URI whose authority breaks RFC 3986 3.2 (a character outside the grammar in the user "
     "part or the host, a second \"@\", a port that is not digits, brackets around a name), "
     "with an empty host or a host in percent escapes, names no host: any URI constraint "
     "refuses it (CERT_E_INVALID_NAME); openssl reads a host in it up to the first \":\" or "
     "\"/\". Applies when openssl refuses the chain with the URI written without an authority.",
     refused_for_no_host(uri_without_rfc3986_host_rewrite)),
    ("uri-host-read-by-rfc3986",
     "The host of a URI is what RFC 3986 3.2 reads: after the user part and its \"@\", "
     "before the port, the path, the query or the fragment; openssl 3.0 reads from \"//\" "
     "up to the first \":\" or else \"/\" (user part and query included). Applies when the "
     "two readings differ for a leaf URI, openssl's only errors are name errors at the leaf, "
     "and openssl agrees about the chain with each such URI written as scheme://HOST/.",
     read_apart_at_leaf(uri_host_read_by_rfc3986_rewrite)),
    ("uri-host-with-root-dot",
     "A URI host written with the DNS root's dot (\"example.com.\") is the same host as "
     "without it; openssl compares the text. Applies when openssl's only errors are name "
     "errors at the leaf and it agrees about the chain with the dot taken off.",
     read_apart_at_leaf(uri_host_with_root_dot_rewrite)),
    ("mail-name-without-mailbox",
     "A mail name is a mailbox (RFC 5321 4.1.2: a dot-string or quoted local part, \"@\", a "
     "host name); one that is none (no local part, no \"@\", a character outside the grammar, "
     "an empty label) names no host: any mail constraint refuses it (CERT_E_INVALID_NAME); "
     "openssl compares what follows its last \"@\". Applies when openssl refuses the chain "
     "with the name written without \"@\".",
     refused_for_no_host(mail_without_mailbox_rewrite)),
    ("dns-name-without-host",
     "A DNS name is a host name (labels of letters, digits, \"-\" and \"_\", a leading \"*.\" "
     "wildcard label, the root's dot); one that is none (NUL, \":\", \"/\", \"\\\", a blank, "
     "an empty label, a misplaced \"*\") names no host: any DNS constraint refuses it "
     "(CERT_E_INVALID_NAME); openssl compares the text. Applies when openssl refuses the chain "
     "with the name written as a host the chain's DNS subtrees refuse.",
     refused_for_no_host(dns_without_host_rewrite)),
    ("dns-or-mail-host-with-root-dot",
     "A DNS name or a mailbox's host written with the DNS root's dot is the same host as "
     "without it; openssl compares the text. Applies when openssl's only errors are name "
     "errors at the leaf and it agrees about the chain with the dot taken off.",
     read_apart_at_leaf(host_with_root_dot_rewrite)),
]


def judge(case, status, err, reissue=None, _depth=0):
    """('agree' | allowance name | 'fault', expected verdict text). reissue(case)
    gives a changed case with openssl's verdict of it (a Reissuer); without it,
    no rule that asks openssl again explains anything."""
    if case.get("disallow", "none") != "none":
        expected = 5
        return ("agree" if status == 5 else "fault"), expected
    ok = case["openssl"]["pass"]
    expected = 2 if ok else "not 2"
    if ok == (status == 2):
        if ok and reissue is not None and _depth < 4:
            for name, rewrite in READ_APART:
                found = rewrite(case)
                if found is None:
                    continue
                other = reissue(found)
                if judge(other, status, err, reissue, _depth + 1)[0] == "fault":
                    case.setdefault("asked_again", []).append(
                        {"rule": name, "leaf_san": other["certs"][-1].get("san"),
                         "subject": other["certs"][-1]["subject"], "openssl": other["openssl"]})
                    return "fault", expected
        return "agree", expected
    for name, _why, applies in ALLOWANCES:
        found = applies(case, ok, status, err)
        if found is True and status != 2:
            return name, expected
        if isinstance(found, dict) and reissue is not None and _depth < 4:
            other = reissue(found)
            if judge(other, status, err, reissue, _depth + 1)[0] != "fault":
                return name, expected
            case.setdefault("asked_again", []).append(
                {"rule": name, "leaf_san": other["certs"][-1].get("san"),
                 "subject": other["certs"][-1]["subject"], "openssl": other["openssl"]})
    return "fault", expected


# ---------------------------------------------------------------- running
def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_checker(args, mode, listfile):
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
    # Output through files, not pipes: the Wine services the first program of
    # a session starts would hold a pipe open for as long as they run.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        r = subprocess.run(["wine", os.path.join(args.build, "bin", "trust_diff_checker.exe"),
                            mode, wine_path(listfile)], stdin=subprocess.DEVNULL, stdout=out,
                           stderr=err, env=env, timeout=args.wine_timeout)
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode("utf-8", "replace")
        stderr = err.read().decode("utf-8", "replace")
    if r.returncode != 0 and mode != "unplant":
        raise RuntimeError("trust_diff_checker %s: exit %d: %s" % (mode, r.returncode,
                                                                   stderr.strip()[-500:]))
    return stdout


_KEYS = {}


def check(args, entries, listname):
    """The product's verdicts of (case, folder) entries, from one Wine process
    that first plants their roots (each also kept under OUT/roots, taken out
    only at the end of the run: a key deleted while another process lists the
    store can hide one it holds). Returns results."""
    programs = os.path.join(args.out, listname)
    with open(programs, "w") as f:
        for case, d in entries:
            if not case["certs"][0].get("shared"):
                kept = os.path.join(args.out, "roots", "%s-%d.der" % (args.seed, case["number"]))
                shutil.copyfile(os.path.join(d, "root.der"), kept)
                f.write("root\t%s\n" % wine_path(kept))
        for case, d in entries:
            line = wine_path(os.path.join(d, "signed.exe"))
            if case.get("disallow", "none") != "none":
                line += "\t%s\t%s" % (case["store"], wine_path(os.path.join(d, "disallowed.der")))
            f.write(line + "\n")
    out = run_checker(args, "verify", programs)
    os.remove(programs)
    verdicts = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 3:
            verdicts[parts[0]] = (int(parts[1]), int(parts[2], 16))
    results = []
    reissue = Reissuer(_KEYS or load_keys(args.out), os.path.join(args.out, "again"))
    for case, d in entries:
        status, err = verdicts.get(wine_path(os.path.join(d, "signed.exe")), (-1, 0))
        kind, expected = judge(case, status, err, reissue)
        results.append({"number": case["number"], "kind": kind, "status": status,
                        "error": "%08x" % err, "openssl": case["openssl"]["pass"],
                        "expected": expected, "folder": d})
        if kind == "fault":
            keep = os.path.join(args.out, "faults", "%s-%d" % (args.seed, case["number"]))
            shutil.rmtree(keep, ignore_errors=True)
            shutil.copytree(d, keep)
            case["product"] = {"status": status, "error": "%08x" % err}
            with open(os.path.join(keep, "case.json"), "w") as f:
                json.dump(case, f, indent=1)
    return results


def run_batch(args, numbers):
    """Makes a batch's cases and checks them, but for those that put a
    certificate into a "Disallowed" store: those are moved to OUT/deferred
    and returned, to be checked by one process of their own after every
    batch (another process's taking one out could hide this one's)."""
    # Each worker process reads the role keys once.
    if not _KEYS:
        _KEYS.update(load_keys(args.out))
    keys = _KEYS
    bdir = os.path.join(args.out, "batches", "b%d" % numbers[0])
    os.makedirs(bdir, exist_ok=True)
    t0 = time.monotonic()
    cases = []
    deferred = []
    for n in numbers:
        folder = os.path.join(bdir, "c%d" % n)
        case = write_case(make_case(args.seed, n), keys, folder, args.out)
        if case.get("disallow", "none") != "none":
            moved = os.path.join(args.out, "deferred", "c%d" % n)
            shutil.rmtree(moved, ignore_errors=True)
            shutil.move(folder, moved)
            deferred.append((case, moved))
        else:
            cases.append((case, folder))
    t1 = time.monotonic()
    results = check(args, cases, "programs-b%d.txt" % numbers[0])
    if args.verbose:
        print("  batch %d: made and signed in %.1f s, checked under Wine in %.1f s"
              % (numbers[0], t1 - t0, time.monotonic() - t1), flush=True)
    if not args.keep:
        shutil.rmtree(bdir, ignore_errors=True)
    return results, deferred


def describe(case):
    """A short text of what a case carries, for the fault list."""
    parts = []
    for c in case["certs"]:
        bits = [c["role"]]
        if c.get("nc"):
            nc = c["nc"]
            bits.append("nc%s(+%s -%s)" % ("!" if nc["critical"] else "",
                                           nc["permitted"], nc["excluded"]))
        if c.get("pol"):
            bits.append("pol%s" % c["pol"])
        if c.get("san"):
            bits.append("san%s" % c["san"])
        parts.append(" ".join(map(str, bits)))
    if case.get("stamp"):
        parts.append("stamped by an authority under %s, %s disallowed (%s), signer %s"
                     % (case["tsa_issuer"], case["disallow"], case["store"],
                        "expired" if case["certs"][-1].get("expired") else "in its dates"))
    return " | ".join(parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--seed", default="84")
    ap.add_argument("--cases", type=int, default=2000)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--only", type=int, help="make and check this one case number")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--batch", type=int, default=100)
    ap.add_argument("--seconds", type=float, default=900,
                    help="no new batch starts after this many seconds")
    ap.add_argument("--wine-timeout", type=float, default=600)
    ap.add_argument("--out", help="default BUILD/trust-diff")
    ap.add_argument("--prefix", help="default BUILD/trust-diff-prefix (made when missing)")
    ap.add_argument("--keep", action="store_true", help="keep every case's files")
    ap.add_argument("--verbose", action="store_true", help="print each batch's times")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.out = os.path.abspath(args.out or os.path.join(args.build, "trust-diff"))
    args.prefix = os.path.abspath(args.prefix or os.path.join(args.build, "trust-diff-prefix"))
    if args.seed == "new":
        args.seed = str(random.SystemRandom().randrange(1, 10**9))
    # One run at a time in a prefix: another run's roots taken out while this
    # one's programs list the store can hide roots they need.
    os.makedirs(os.path.dirname(args.prefix), exist_ok=True)
    lock = open(args.prefix + ".lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        print("trust-diff: waiting for another run in %s" % args.prefix, flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    started = time.monotonic()
    checker = os.path.join(args.build, "bin", "trust_diff_checker.exe")
    if not os.path.exists(checker):
        sys.exit("trust-diff: %s is missing (build the target trust_diff_checker)" % checker)
    os.makedirs(args.out, exist_ok=True)
    shutil.copyfile(os.path.join(args.build, "bin", "testsupport_child.exe"),
                    os.path.join(args.out, "unsigned.exe"))
    if not os.path.exists(os.path.join(args.prefix, "system.reg")):
        env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
        subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-w"], env=env, timeout=300)
    # One Wine server for the whole run, ending by itself a minute after its
    # last process: every batch's program starts faster on it.
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
    subprocess.run(["wineserver", "-p60"], env=env, timeout=60)
    load_keys(args.out)
    os.makedirs(os.path.join(args.out, "roots"), exist_ok=True)
    shared = os.path.join(args.out, "shared-root")
    write_root_only(args.seed, load_keys(args.out), shared)
    with open(os.path.join(shared, "roots.txt"), "w") as f:
        f.write(wine_path(os.path.join(shared, "root.der")) + "\n")
    run_checker(args, "plant", os.path.join(shared, "roots.txt"))
    numbers = [args.only] if args.only is not None else \
        list(range(args.first, args.first + args.cases))
    batches = [numbers[i:i + args.batch] for i in range(0, len(numbers), args.batch)]
    print("trust-diff: seed %s, %d cases in %d batches, %d jobs, prefix %s"
          % (args.seed, len(numbers), len(batches), args.jobs, args.prefix), flush=True)
    results = []
    deferred = []
    skipped = 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        pending = set()
        queue = list(batches)
        while queue or pending:
            while queue and len(pending) < args.jobs:
                if time.monotonic() - started > args.seconds:
                    skipped += sum(len(b) for b in queue)
                    queue = []
                    break
                pending.add(pool.submit(run_batch, args, queue.pop(0)))
            if not pending:
                break
            done, pending = concurrent.futures.wait(
                pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for fut in done:
                batch_results, batch_deferred = fut.result()
                results.extend(batch_results)
                deferred.extend(batch_deferred)
                print("  %d cases checked, %.0f s" % (len(results), time.monotonic() - started),
                      flush=True)
    if deferred:
        results.extend(check(args, deferred, "programs-disallowed.txt"))
        print("  %d cases checked with a disallowed certificate, %.0f s"
              % (len(deferred), time.monotonic() - started), flush=True)
        if not args.keep:
            shutil.rmtree(os.path.join(args.out, "deferred"), ignore_errors=True)
    roots = os.path.join(args.out, "roots.txt")
    with open(roots, "w") as f:
        f.write("".join(wine_path(os.path.join(args.out, "roots", name)) + "\n"
                        for name in sorted(os.listdir(os.path.join(args.out, "roots")))))
        f.write(wine_path(os.path.join(shared, "root.der")) + "\n")
    run_checker(args, "unplant", roots)
    shutil.rmtree(os.path.join(args.out, "roots"), ignore_errors=True)
    counts = {}
    for r in results:
        counts[r["kind"]] = counts.get(r["kind"], 0) + 1
    faults = sorted((r for r in results if r["kind"] == "fault"), key=lambda r: r["number"])
    for r in faults:
        keep = os.path.join(args.out, "faults", "%s-%d" % (args.seed, r["number"]))
        with open(os.path.join(keep, "case.json")) as f:
            case = json.load(f)
        print("FAULT seed %s case %d: product %d (%s), openssl %s, expected %s; files %s\n  %s"
              % (args.seed, r["number"], r["status"], r["error"],
                 "pass" if r["openssl"] else "fail", r["expected"], keep, describe(case)))
    elapsed = time.monotonic() - started
    explained = {k: v for k, v in counts.items() if k not in ("agree", "fault")}
    print("trust-diff: seed %s: %d cases in %.0f s: %d agree, %d explained (%s), %d unexplained%s"
          % (args.seed, len(results), elapsed, counts.get("agree", 0), sum(explained.values()),
             ", ".join("%s %d" % kv for kv in sorted(explained.items())) or "none",
             counts.get("fault", 0),
             (", %d not run within %.0f s" % (skipped, args.seconds)) if skipped else ""))
    for name, why, _ in ALLOWANCES:
        if name in explained:
            print("  %s: %s" % (name, why))
    sys.exit(1 if counts.get("fault", 0) or skipped else 0)


if __name__ == "__main__":
    main()
