"""The generator: the description of each case, drawn at random from its
seed and number (the same case every time), from the parts of RFC 5280's
path rules."""

import copy
import random

from .shapes import COMMON_NAME, EMAIL_ADDRESS, ORGANIZATION, ORGANIZATIONAL_UNIT, dir_name, \
    shared_root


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


# White space as the C locale reads it (openssl's canonical form drops it at
# either end and makes a run inside one space, in every string type).
WHITE_SPACE = [" ", "\t", "\n", "\v", "\f", "\r"]


def white_space(rng):
    return "".join(rng.choice(WHITE_SPACE) for _ in range(rng.choice([1, 1, 2, 3])))


def spaced(rng, text):
    """The text with drawn white space at either end and in place of its blanks."""
    words = text.split(" ")
    return (white_space(rng) if rng.random() < 0.6 else "") + \
        "".join(w + (white_space(rng) if i + 1 < len(words) else "")
                for i, w in enumerate(words)) + (white_space(rng) if rng.random() < 0.6 else "")


def typed(rng, subject):
    """Now and then an O, OU or CN of the subject written as a BMPString or a
    UniversalString (an E= stays an IA5String: openssl reads no other type
    there)."""
    for rdn in subject:
        for attr in rdn["attrs"]:
            if attr[0] != EMAIL_ADDRESS and len(attr) == 2 and rng.random() < 0.12:
                attr.append(rng.choice(["bmp", "universal"]))
    return subject


def random_subject(rng, cn, leaf=False):
    org = rng.choice(ORGS)
    unit = rng.choice(UNITS) if rng.random() < 0.4 else None
    # Edge shapes of a directory value: case and white space (compared folded).
    text = org
    r = rng.random()
    if r < 0.08:
        text = org.upper()
    elif r < 0.14:
        text = "  " + org.replace(" ", "   ") + " "
    elif r < 0.22:
        text = spaced(rng, org)
    email = None
    if leaf and rng.random() < 0.15:
        email = rng.choice(MAILBOXES)
    shape = dir_name(org, unit, cn, email, org_text=text)
    if rng.random() < 0.08 and unit:
        # A multi-valued first RDN: O and OU together.
        shape = [{"attrs": shape[0]["attrs"] + shape[1]["attrs"]}] + shape[2:]
    return typed(rng, shape)


def random_subtree(rng, critical_forms):
    """One GeneralSubtree base as a shape: [form, value]."""
    form = rng.choice(["dir", "dir", "dns", "dns", "mail", "mail", "uri", "uri", "ip", "ip",
                       "other", "rid", "minmax"])
    if form == "dir":
        org = rng.choice(ORGS)
        unit = rng.choice(UNITS) if rng.random() < 0.3 else None
        r = rng.random()
        text = org.lower() if r < 0.1 else spaced(rng, org) if r < 0.2 else org
        return ["dir", typed(rng, dir_name(org, unit, org_text=text))]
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
    nc = constraints_at(rng, case, at)
    nc["permitted" if rng.random() < 0.5 else "excluded"].append([form, base])
    put_leaf_name(rng, case, form, name, 0.2)


def constraints_at(rng, case, at):
    """The constraints of the case's certificate at, made when it has none
    (critical mostly); a root the run shares becomes the case's own first."""
    certs = case["certs"]
    if at == 0 and certs[0].get("shared"):
        certs[0] = {"role": "root", "subject": dir_name("Vostrel Trust Diff", None, "Root %s-%d"
                                                         % (case["seed"], case["number"]))}
    return certs[at].setdefault("nc", {"permitted": [], "excluded": [],
                                       "critical": rng.random() < 0.85})


def put_leaf_name(rng, case, form, name, in_subject):
    """The name among the leaf's alternative names, or, for a mail name now and
    then (in_subject of the time), in its subject's E= (ASCII there: the
    attribute is written as text; not on a self-issued leaf, which would no
    longer be one)."""
    certs = case["certs"]
    leaf = certs[-1]
    if (form == "mail" and rng.random() < in_subject and all(ord(c) < 0x80 for c in name)
            and leaf["subject"] != certs[-2]["subject"]):
        leaf["subject"] = leaf["subject"] + [{"attrs": [[EMAIL_ADDRESS, name]]}]
    else:
        leaf["san"].insert(rng.randrange(len(leaf["san"]) + 1), [form, name])


def with_nul(rng, text, inside):
    """The text with a NUL of its own: inside it, or one or two at its end."""
    if inside and len(text) > 1:
        i = rng.randrange(1, len(text))
        return text[:i] + "\0" + text[i:]
    return text + rng.choice(["\0", "\0", "\0\0"])


def add_odd_value(seed, number, case):
    """Mostly nothing; else a subject value written with a NUL of its own, at
    its end or inside: the leaf's E= (one is added when it has none), or an O
    or OU of the leaf or an intermediate (a common name's NUL only at its end:
    openssl reads a leaf's common name as a host name, and one with a NUL
    inside as bad syntax under any constraint, which the product has no
    reason to share). Most of the time a constraint right above holds or
    excludes the value as written without the NUL: a mail base, or a
    directory subtree of the subject up to that value. Drawn apart from the
    rest of the case, so a seed's other cases stay what they were."""
    rng = random.Random("%s:%d:values" % (seed, number))
    if rng.random() >= 0.12:
        return
    certs = case["certs"]
    k = len(certs) - 1 if rng.random() < 0.75 else rng.randrange(1, len(certs) - 1)
    subject = certs[k]["subject"]
    inside = rng.random() < 0.4
    if k == len(certs) - 1 and subject != certs[k - 1]["subject"] and rng.random() < 0.4:
        found = [a for rdn in subject for a in rdn["attrs"] if a[0] == EMAIL_ADDRESS]
        if not found:
            certs[k]["subject"] = subject = subject + [
                {"attrs": [[EMAIL_ADDRESS, rng.choice(MAILBOXES)]]}]
            found = subject[-1]["attrs"]
        written = found[0][1]
        found[0][1] = with_nul(rng, written, inside)
        if rng.random() < 0.7 and "@" in written:
            base = rng.choice([written, written.rpartition("@")[2]])
            nc = constraints_at(rng, case, rng.randrange(k))
            nc["permitted" if rng.random() < 0.5 else "excluded"].append(["mail", base])
        return
    # A subject shared with a self-issued neighbour changes with it.
    places = [(i, a) for i, rdn in enumerate(subject) for a in rdn["attrs"]
              if a[0] in (ORGANIZATION, ORGANIZATIONAL_UNIT, COMMON_NAME)]
    i, attr = rng.choice(places)
    upto = copy.deepcopy(subject[:i + 1])
    attr[1] = with_nul(rng, attr[1], inside and attr[0] != COMMON_NAME)
    if rng.random() < 0.7:
        nc = constraints_at(rng, case, k - 1)
        nc["permitted" if rng.random() < 0.5 else "excluded"].append(["dir", upto])


# Forms DER does not allow of a directory value (der.NOT_DER_FORMS) and of a
# name (an RDN of no attribute), with the string types a drawn value may be
# written in.
NOT_DER_VALUE_FORMS = ["constructed", "constructed", "nested", "empty-segment", "mixed",
                       "indefinite", "long-length"]
NOT_DER_TYPES = ["utf8", "utf8", "printable", "teletex", "ia5", "bmp", "universal"]


def written_not_der(rng, rdns, i):
    """The name rdns with an encoding DER does not allow at its RDN i: an O, OU
    or CN value there in a drawn form (a "mixed" one a UTF8String), or an
    empty RDN put before it."""
    rdns = copy.deepcopy(rdns)
    form = rng.choice(NOT_DER_VALUE_FORMS + ["empty-rdn"])
    if form == "empty-rdn":
        rdns.insert(i, {"attrs": []})
        return rdns
    attr = rng.choice(rdns[i]["attrs"])
    kind = attr[2] if len(attr) > 2 and attr[2] else rng.choice(NOT_DER_TYPES)
    if form == "mixed":
        kind = "utf8"
    if kind in ("printable", "teletex", "ia5") and any(ord(c) > 0x7F for c in attr[1]):
        kind = "utf8"
    attr[2:] = [kind, form]
    return rdns


def value_places(rdns):
    """The RDNs of a name holding an O, OU or CN."""
    return [i for i, rdn in enumerate(rdns)
            if any(a[0] in (ORGANIZATION, ORGANIZATIONAL_UNIT, COMMON_NAME) for a in rdn["attrs"])]


def add_not_der_name(seed, number, case):
    """Mostly nothing; else a name written in an encoding DER does not allow:
    the leaf's subject (most often), an intermediate's, a directory name
    among the leaf's alternative names, or a directory base of an
    authority's constraints. Mostly with a directory subtree right above (or,
    for a base, a subject below it) holding the same name as DER writes it,
    permitted or excluded: the edge where a reader that takes the bytes for
    another name passes an excluded subtree. Drawn apart from the rest of
    the case, so a seed's other cases stay what they were."""
    rng = random.Random("%s:%d:not-der" % (seed, number))
    if rng.random() >= 0.1:
        return
    certs = case["certs"]
    place = rng.choice(["leaf", "leaf", "leaf", "authority", "alt-name", "base", "base"])
    if place == "authority" and len(certs) < 3:
        place = "leaf"
    k = len(certs) - 1 if place != "authority" else rng.randrange(1, len(certs) - 1)
    subject = certs[k]["subject"]
    places = value_places(subject)
    i = rng.choice(places)
    plain = copy.deepcopy(subject[:i + 1])
    written = written_not_der(rng, subject[:i + 1], i) + copy.deepcopy(subject[i + 1:])
    if place in ("leaf", "authority"):
        # In place: a self-issued neighbour sharing the subject stays one.
        subject[:] = written
    elif place == "alt-name":
        certs[k]["san"].insert(rng.randrange(len(certs[k]["san"]) + 1), ["dir", written])
    at = rng.randrange(k)
    if place == "base":
        nc = constraints_at(rng, case, at)
        nc["permitted" if rng.random() < 0.5 else "excluded"].append(
            ["dir", written_not_der(rng, plain, i)])
    elif rng.random() < 0.7:
        nc = constraints_at(rng, case, at)
        nc["permitted" if rng.random() < 0.5 else "excluded"].append(["dir", plain])


# Values of no string type holding a tag number of 31 and above in its fewest
# octets ([31], [128], [2^31-1], a constructed [31], APPLICATION 31): DER,
# read alike by both readers. Inside a SEQUENCE: openssl reads no value
# whose own tag is not universal.
TAGGED_VALUES = ["30049f1f0141", "30059f81000141", "30089f87ffffff7f0141",
                 "3008bf1f050401613000", "30045f1f0141"]
PRIVATE_VALUE = "1.3.6.1.4.1.55555.5.1"


def add_tagged_value(seed, number, case):
    """Mostly nothing; else the leaf's subject (most often) or an
    intermediate's with one RDN more, of a value of no string type holding
    a tag number of 31 and above; mostly with a directory subtree right
    above holding the name, or the name with another such value, permitted
    or excluded. Drawn apart from the rest of the case."""
    rng = random.Random("%s:%d:tagged" % (seed, number))
    if rng.random() >= 0.06:
        return
    certs = case["certs"]
    k = len(certs) - 1
    if len(certs) > 2 and rng.random() < 0.3:
        k = rng.randrange(1, len(certs) - 1)
    subject = certs[k]["subject"]
    value = rng.choice(TAGGED_VALUES)
    # In place: a self-issued neighbour sharing the subject stays one.
    subject.append({"attrs": [[PRIVATE_VALUE, value, "der"]]})
    if rng.random() < 0.7:
        base = copy.deepcopy(subject)
        if rng.random() < 0.3:
            base[-1]["attrs"][0][1] = rng.choice([v for v in TAGGED_VALUES if v != value])
        nc = constraints_at(rng, case, rng.randrange(k))
        nc["permitted" if rng.random() < 0.5 else "excluded"].append(["dir", base])


def odd_base(rng, form, domain):
    """A DNS, URI or mail constraint base of no form: empty labels, blanks;
    for mail mostly no local part before "@", and a NUL or a wildcard."""
    at = rng.randrange(len(domain) + 1)
    shapes = ["..%s", "%s..", ".", domain.replace(".", "..", 1), " %s", "%s ", ". %s",
              domain[:at] + " " + domain[at:]]
    if form == "mail":
        shapes = ["@%s"] * 6 + ["@" + domain.upper(), "@.%s", "%s\0", "*.%s", "user@%s "] + shapes
    return rng.choice(shapes).replace("%s", domain)


def add_odd_base(seed, number, case):
    """Mostly nothing; else a DNS, URI or mail constraint base of no form,
    permitted or excluded, in the constraints of the root or an intermediate
    (beside a base of the same form that has one, now and then), and a leaf
    name of its form inside or outside the base as its text reads. Drawn
    apart from the rest of the case, so a seed's other cases stay what they
    were."""
    rng = random.Random("%s:%d:bases" % (seed, number))
    if rng.random() >= 0.1:
        return
    certs = case["certs"]
    form = rng.choice(["mail", "mail", "dns", "uri"])
    domain = rng.choice(DOMAINS)
    nc = constraints_at(rng, case, rng.randrange(len(certs) - 1))
    kind = "permitted" if rng.random() < 0.5 else "excluded"
    nc[kind].append([form, odd_base(rng, form, domain)])
    if rng.random() < 0.3:
        nc[kind].append([form, rng.choice(["", "."]) + rng.choice(DOMAINS)])
    host = host_under(rng, rng.choice(["", "."]) + domain)
    if form == "mail":
        name = rng.choice(LOCAL_PARTS) + "@" + rng.choice([host, host, host.upper()])
    elif form == "uri":
        name = rng.choice(["http://%s/", "https://%s:8443/x", "ftp://user@%s"]) % host
    else:
        name = host
    put_leaf_name(rng, case, form, name, 0.3)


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
    add_odd_value(seed, number, case)
    add_odd_base(seed, number, case)
    add_not_der_name(seed, number, case)
    add_tagged_value(seed, number, case)
    return case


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


