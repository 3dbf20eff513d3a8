"""Where the product means to differ from openssl, and the judgement of one
case: the named ALLOWANCES, the names the two read apart (READ_APART), the
readers of names by their grammar the rules rely on, and `judge`. Plain
functions of a case's shape and verdicts; a second question to openssl comes
through the reissue function the caller gives."""

import copy
import ipaddress
import re
import string

from .der import not_der
from .shapes import EMAIL_ADDRESS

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
    cns = [a[1] for rdn in leaf["subject"] for a in rdn["attrs"] if a[0] == "2.5.4.3"]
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
    digits), an empty host, a host written with percent escapes (which may
    spell another host: the product reads no host there), or a reg-name that
    is no host name (read as DNS names and mail hosts are: empty labels, a
    sub-delim, "~")."""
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
    if not host.startswith("[") and host_name(host) is None:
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
    subject's E= (as the product and openssl read it); rewritten there, the
    subject changes as a directory name too, which `questions` keeps apart."""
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


def with_subtrees(case, keep):
    """A copy of the case with only the subtrees keep(subtree) holds (an
    extension left empty goes: an empty list of subtrees breaks RFC 5280)."""
    other = copy.deepcopy(case)
    for i, nc in constraint_sets(other):
        nc["permitted"] = [s for s in nc["permitted"] if keep(s)]
        nc["excluded"] = [s for s in nc["excluded"] if keep(s)]
        if not nc["permitted"] and not nc["excluded"]:
            del other["certs"][i]["nc"]
    return other


def questions(case, other):
    """The chains openssl is asked about for other, a changed copy of case. A
    rewritten E= changes the subject as a directory name too, which the
    product reads as written: then two, the changed chain without its
    directory subtrees (every other name as the product reads it) and the
    changed chain with the subject as it was and its directory subtrees alone.
    openssl checks each name against the subtrees of its form only, so the two
    together ask what the one chain would."""
    if other["certs"][-1]["subject"] == case["certs"][-1]["subject"]:
        return [other]
    names = with_subtrees(other, lambda s: subtree_form(s) != "dir")
    directory = with_subtrees(other, lambda s: subtree_form(s) == "dir")
    directory["certs"][-1]["subject"] = copy.deepcopy(case["certs"][-1]["subject"])
    return [names, directory]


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


NO_HOST = "no-host.invalid"  # a host no drawn name has


def base_of_no_form(form, base):
    """A DNS, URI or mail constraint base that fits none of its form's shapes
    (RFC 5280 4.2.1.10: a host name, or a domain: "." and a host name; for
    mail also a mailbox): no local part before "@", a blank, a NUL, a
    wildcard, an empty label. An empty DNS base holds every name of its form;
    an empty URI or mail base names neither a host nor a domain."""
    if form not in ("dns", "uri", "mail") or (form == "dns" and base == ""):
        return False
    if form == "mail" and "@" in base:
        return mailbox(base) is None
    return host_name(base[1:] if base.startswith(".") else base) is None


def names_below(case, at, form):
    """The names of the form that certificate at's constraints reach (below it,
    but for self-issued intermediates): alternative names, and for mail the
    subject's E= too."""
    certs = case["certs"]
    names = []
    for k in range(at + 1, len(certs)):
        if k < len(certs) - 1 and self_issued(certs, k):
            continue
        names += [n[1] for n in certs[k].get("san", []) if n[0] == form]
        if form == "mail":
            names += [a[1] for rdn in certs[k]["subject"] for a in rdn["attrs"]
                      if a[0] == EMAIL_ADDRESS]
    return names


def openssl_base_holding(form, name):
    """A base openssl reads as holding the name exactly (None: none; a name
    without "@" or "//" openssl refuses under any subtree of its form)."""
    if form == "mail":
        return name.rpartition("@")[2] if "@" in name else None
    if form == "uri":
        host = openssl_uri_host(name)
        # A base starting with "." holds only longer hosts.
        return None if host is None or host.startswith(".") else host
    return name


def bases_of_no_form_rewrite(case):
    # The chain with each base of no form written as openssl reads what the
    # product makes of it: a permitted one holds no name (a host no name
    # has), an excluded one excludes every name of its form (a base holding
    # each such name the extension reaches).
    other = copy.deepcopy(case)
    changed = False
    for at, nc in constraint_sets(other):
        for kind in ("permitted", "excluded"):
            written = []
            for subtree in nc[kind]:
                form, base = subtree
                if not base_of_no_form(form, base):
                    written.append(subtree)
                    continue
                changed = True
                if kind == "permitted":
                    written.append([form, NO_HOST])
                else:
                    held = {openssl_base_holding(form, n) for n in names_below(other, at, form)}
                    written += [[form, b] for b in sorted(held - {None})]
            nc[kind] = written
        if not nc["permitted"] and not nc["excluded"]:
            del other["certs"][at]["nc"]
    return other if changed else None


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
    ("constraint-base-of-no-form", bases_of_no_form_rewrite),
]


def self_issued(certs, k):
    return certs[k]["subject"] == certs[k - 1]["subject"]


def inhibit_mapping(pol):
    return pol.get("constraints", {}).get("inhibit_mapping")


def inhibit_any(pol):
    return pol.get("inhibit_any")


def in_force_at(certs, k, skip_of):
    """A skip count some certificate above certificate k sets (skip_of its
    policy shape: its inhibitPolicyMapping or its inhibitAnyPolicy) has run out
    when k is processed. RFC 5280 6.1.4(h), (i), (j): the certificate that
    carries it sets the count after its own step, each certificate below it
    that is not self-issued counts one down after its own, and k's own
    certificate policies and mappings come first; the trust anchor is no part
    of the path."""
    for j in range(1, k):
        skip = skip_of(certs[j].get("pol", {}))
        if skip is None:
            continue
        between = sum(1 for i in range(j + 1, k) if not self_issued(certs, i))
        if skip - between <= 0:
            return True
    return False


def needed_below(certs, k):
    """The policies a certificate below certificate k may need from it to reach
    the end certificate's: the end certificate's own, and each issuer policy
    a certificate between maps to one of them (None: any, the end
    certificate lists anyPolicy). More than the path may use, never less."""
    end = certs[-1].get("pol", {}).get("policies", [])
    if "any" in end:
        return None
    needed = set(end)
    for j in range(len(certs) - 2, k, -1):
        needed |= {a for a, b in certs[j].get("pol", {}).get("mappings", []) if b in needed}
    return needed


def needs_any_of(certs, k, policies):
    needed = needed_below(certs, k)
    return bool(policies) and (needed is None or any(p in needed for p in policies))


def mapping_inhibited(case):
    """An intermediate carries policy mappings where inhibitPolicyMapping is in
    force (6.1.4(b)(2): its mappings delete the issuer policies they name; a
    self-issued certificate's too), and an issuer policy it deletes (which
    openssl keeps, unmapped) is one the path below may need."""
    certs = case["certs"]
    return any(in_force_at(certs, k, inhibit_mapping) and needs_any_of(
        certs, k, [a for a, _ in certs[k].get("pol", {}).get("mappings", [])])
        for k in range(1, len(certs) - 1))


def any_policy_mapping_inhibited(case):
    """An intermediate lists anyPolicy and maps policies where inhibitAnyPolicy
    is in force (6.1.3(d)(2): its anyPolicy does not count, unless it is a
    self-issued intermediate), and a policy it maps to (which openssl makes
    valid through the anyPolicy) is one the path below may need."""
    certs = case["certs"]
    return any("any" in certs[k].get("pol", {}).get("policies", [])
               and not self_issued(certs, k) and in_force_at(certs, k, inhibit_any)
               and needs_any_of(certs, k, [b for _, b in certs[k]["pol"].get("mappings", [])])
               for k in range(1, len(certs) - 1))


def subtree_base(subtree):
    """The [form, value] base of a subtree (a distance subtree's inner one)."""
    return subtree[1] if subtree[0] == "minmax" else subtree


def name_not_der(case):
    """A name written in an encoding DER does not allow, wherever the product
    reads one: a certificate's subject (and so its child's issuer), a
    directory name among alternative names, a directory constraint base."""
    certs = case["certs"]
    bases = [subtree_base(s) for _, nc in constraint_sets(case)
             for s in nc["permitted"] + nc["excluded"]]
    return any(not_der(c["subject"]) for c in certs) or any(
        n[0] == "dir" and not_der(n[1]) for c in certs for n in c.get("san", []) + bases)


def explicit_policy_due(case):
    """An explicit policy is required of the path by its end (RFC 5280 6.1.5(g):
    with none required the path is valid whatever the valid policy tree
    holds). The explicit_policy count starts at the path's length plus one
    (nothing required at the start); each intermediate that is not
    self-issued counts it one down and then its requireExplicitPolicy lowers
    it to that skip count (6.1.4(h), (i)); the end certificate counts it one
    down, self-issued or not, and its requireExplicitPolicy of 0 makes it 0
    (6.1.5(a), (b)). The trust anchor is no part of the path. The count never
    rises, so it is due exactly when it has run out at the end."""
    certs = case["certs"]
    count = len(certs)
    for k in range(1, len(certs) - 1):
        if not self_issued(certs, k):
            count = max(count - 1, 0)
        require = certs[k].get("pol", {}).get("constraints", {}).get("require")
        if require is not None:
            count = min(count, require)
    count = max(count - 1, 0)
    if certs[-1].get("pol", {}).get("constraints", {}).get("require") == 0:
        count = 0
    return count == 0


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
    return with_subtrees(case, lambda s: subtree_form(s) != "dns")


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
     "valid, unmapped. In force at the certificate that maps: the skip count a certificate "
     "above it sets has run out there (6.1.4(h), (i), (j): one down for each certificate "
     "between that is not self-issued; a self-issued intermediate's anyPolicy still counts). "
     "Refusals only, only where an explicit policy is required by the path's end (RFC "
     "5280 6.1.5(g): with none required the path is valid whatever the tree holds), and only "
     "where the two readings part over a policy the path below may need: an inhibited "
     "mapping's issuer policy, or the policy an inhibited anyPolicy's mapping maps to, is the "
     "end certificate's (or it lists anyPolicy) or one a certificate between maps to it.",
     lambda case, ok, status, err: ok and status == 1 and err == TRUST_INVALID_POLICY
     and explicit_policy_due(case) and (any_policy_mapping_inhibited(case)
                                        or mapping_inhibited(case))),
    ("name-not-der",
     "A name written in an encoding DER does not allow (X.690 10: a string type's value in "
     "the constructed form, nested or with an empty segment or a segment of another type; an "
     "indefinite length; a length in more bytes than it needs; an RDN of no attribute), in a "
     "subject or issuer, a directory alternative name or a directory constraint base, is not "
     "read: its certificate is refused as undecodable (CERT_E_WRONG_USAGE), as the platform's "
     "decoder refuses it, with or without constraints. openssl reads it as BER (joining a "
     "constructed string's segments). Refusals only, and only of a chain holding such a name; "
     "an acceptance of one is a fault.",
     lambda case, ok, status, err: ok and status == 1 and err == TRUST_WRONG_USAGE
     and name_not_der(case)),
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
     "with an empty host, a host in percent escapes, or a reg-name that is no host name (read "
     "as DNS names and mail hosts are: an empty label, a sub-delim, \"~\"), names no host: any "
     "URI constraint refuses it (CERT_E_INVALID_NAME); openssl reads a host in it up to the "
     "first \":\" or \"/\". Applies when openssl refuses the chain with the URI written "
     "without an authority.",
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
    ("constraint-base-of-no-form",
     "A DNS, URI or mail constraint base is one of RFC 5280's forms (a host name; a domain: "
     "\".\" and a host name; for mail also a mailbox); one of no form (no local part before "
     "\"@\", a blank, a NUL, a wildcard, an empty label) cannot be honoured as written and "
     "fails closed: permitted, it holds no name; excluded, it excludes every name of its form "
     "(CERT_E_INVALID_NAME). openssl compares the text: it reads the mail base "
     "\"@example.com\" as the host example.com. Refusals only, and only when openssl refuses "
     "the chain with each such base written as the product reads it: a permitted one as a "
     "host no name has, an excluded one as bases holding each name of its form it reaches.",
     refused_for_no_host(bases_of_no_form_rewrite)),
]


def agrees_again(case, name, other, status, err, reissue, depth):
    """Whether openssl, asked about other (a changed copy of case) as
    `questions` splits it, agrees with the product's verdict, each answer
    judged again: an acceptance needs every answer, a refusal one. A question
    whose answer does not agree is kept in case's asked_again."""
    agreed = []
    for question in questions(case, other):
        answer = reissue(question)
        agreed.append(judge(answer, status, err, reissue, depth + 1)[0] != "fault")
        if not agreed[-1]:
            case.setdefault("asked_again", []).append(
                {"rule": name, "leaf_san": answer["certs"][-1].get("san"),
                 "subject": answer["certs"][-1]["subject"], "openssl": answer["openssl"]})
    return all(agreed) if status == 2 else any(agreed)


def judge(case, status, err, reissue=None, _depth=0):
    """('agree' | allowance name | 'fault', expected verdict text). reissue(case)
    gives a changed case with openssl's verdict of it (a Reissuer); without it,
    no rule that asks openssl again explains anything."""
    if case.get("disallow", "none") != "none":
        expected = 5
        return ("agree" if status == 5 else "fault"), expected
    ok = case["openssl"]["pass"]
    expected = 2 if ok else "not 2"
    if name_not_der(case):
        # Such a name is never read (the name-not-der allowance).
        expected = "not 2"
        if status == 2:
            return "fault", expected
    if ok == (status == 2):
        if ok and reissue is not None and _depth < 4:
            for name, rewrite in READ_APART:
                found = rewrite(case)
                if found is not None and not agrees_again(case, name, found, status, err,
                                                          reissue, _depth):
                    return "fault", expected
        return "agree", expected
    for name, _why, applies in ALLOWANCES:
        found = applies(case, ok, status, err)
        if found is True and status != 2:
            return name, expected
        if isinstance(found, dict) and reissue is not None and _depth < 4 and agrees_again(
                case, name, found, status, err, reissue, _depth):
            return name, expected
    return "fault", expected


