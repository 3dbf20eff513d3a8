#!/usr/bin/env python3
"""The judgement of `make trust-diff` (its rules, tools/trust_diff/rules.py), on
the host (python3-cryptography and openssl; no Wine, no signing): hand-made
chains are given to `judge` with the verdict a product would give, honest or
wrong. A wrong acceptance behind a feature an allowance names (a host-like
common name, a distance subtree, a URI read by RFC 3986, a mail or DNS name
read by its grammar) must count as a fault, and so must an acceptance openssl
shares only because it reads such a name otherwise; the honest difference
stays explained. The check's writer of names DER does not allow is tried
too: each form it writes is read by openssl's BER reader as what it is.

  judgement_test.py WORK   (WORK keeps the role keys, made once)
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

# The rules alone are judged; openssl's verdicts of the hand-made chains come
# through the check's own question (its DER writer makes them).
from trust_diff import der, rules  # noqa: E402
from trust_diff.der import load_keys  # noqa: E402
from trust_diff.generator import PRIVATE_VALUE, TAGGED_VALUES  # noqa: E402
from trust_diff.openssl_question import Reissuer  # noqa: E402
from trust_diff.shapes import COMMON_NAME, EMAIL_ADDRESS, dir_name, shared_root  # noqa: E402

WORK = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "trust-diff-judgement")
ACCEPTED = (2, 0)
NAME_REFUSED = (1, rules.TRUST_INVALID_NAME)
POLICY_REFUSED = (1, rules.TRUST_INVALID_POLICY)


def subject(cn):
    return dir_name("Other Org", None, cn)


def chain(number, nc, leaf_cn="Leaf j", san=(), fault=None, leaf_subject=None):
    """root, an authority with the constraints nc (and policy P1), the leaf
    (policy P1). fault "policy": the authority requires an explicit policy and
    the leaf has none; "path": the authority allows no authority below it, and
    one stands there."""
    ca1 = {"role": "ca1", "subject": subject("CA1 j"), "pol": {"policies": ["P1"]}}
    if nc:
        ca1["nc"] = nc
    certs = [shared_root("judgement"), ca1]
    leaf = {"role": "leaf", "subject": leaf_subject or subject(leaf_cn),
            "san": [list(n) for n in san], "pol": {"policies": ["P1"]}}
    if fault == "policy":
        ca1["pol"]["constraints"] = {"require": 0}
        leaf["pol"] = {}
    elif fault == "path":
        ca1["pathlen"] = 0
        certs.append({"role": "ca2", "subject": subject("CA2 j"), "pol": {"policies": ["P1"]}})
    certs.append(leaf)
    return {"seed": "judgement", "number": number, "certs": certs}


def mapped_chain(number):
    """CA1 (P1, an explicit policy required from here, mapping inhibited below
    its child) -> CA2 (maps P1 to P2 and P2 to P3) -> CA3 (anyPolicy, maps P1
    to P2, where mapping is inhibited) -> a leaf of P1: no valid policy is left
    at the leaf (RFC 5280 6.1.4(b)(2) deletes P1 at CA3)."""
    ca1 = {"role": "ca1", "subject": subject("CA1 j"),
           "pol": {"policies": ["P1"], "constraints": {"require": 0, "inhibit_mapping": 1}}}
    ca2 = {"role": "ca2", "subject": subject("CA2 j"),
           "pol": {"policies": ["P3", "any", "P2"], "mappings": [["P1", "P2"], ["P2", "P3"]],
                   "constraints": {"require": 0, "inhibit_mapping": 0}}}
    ca3 = {"role": "ca3", "subject": subject("CA3 j"),
           "pol": {"policies": ["any"], "mappings": [["P1", "P2"]]}}
    leaf = {"role": "leaf", "subject": subject("Leaf j"), "pol": {"policies": ["P1"]}}
    return {"seed": "judgement", "number": number,
            "certs": [shared_root("judgement"), ca1, ca2, ca3, leaf]}


def policy_chain(number, authorities, leaf_policies, leaf_require=None):
    """root, the authorities (each a policy shape; "self_issued": the same
    subject as the one above it), a leaf of the policies (None: no policies
    extension) and, when given, requireExplicitPolicy leaf_require."""
    certs = [shared_root("judgement")]
    for k, pol in enumerate(authorities, start=1):
        pol = dict(pol)
        name = "CA%d j" % (k - 1 if pol.pop("self_issued", False) else k)
        certs.append({"role": "ca%d" % k, "subject": subject(name), "pol": pol})
    leaf_pol = {} if leaf_policies is None else {"policies": leaf_policies}
    if leaf_require is not None:
        leaf_pol["constraints"] = {"require": leaf_require}
    certs.append({"role": "leaf", "subject": subject("Leaf j"), "pol": leaf_pol})
    return {"seed": "judgement", "number": number, "certs": certs}


def anchored_policy_chain(number, root_pol, authorities, leaf_policies):
    """policy_chain under a root of its own that carries the policy shape
    root_pol (a trust anchor's extensions are no part of the path)."""
    case = policy_chain(number, authorities, leaf_policies)
    case["certs"][0] = {"role": "root", "subject": subject("Root j%d" % number), "pol": root_pol}
    return case


def explicit_p1(**more):
    """CA1's policy shape: P1, an explicit policy required from here on."""
    pol = {"policies": ["P1"]}
    pol.update(more)
    pol["constraints"] = dict({"require": 0}, **pol.get("constraints", {}))
    return pol


ANY_MAPS_P1 = {"policies": ["any"], "mappings": [["P1", "P2"]]}


def nc(permitted=(), excluded=(), critical=True):
    return {"permitted": [list(s) for s in permitted], "excluded": [list(s) for s in excluded],
            "critical": critical}


DNS_OTHER = nc(permitted=[["dns", "other.test"]])
DISTANCE = nc(permitted=[["minmax", ["dns", "example.com"]]], critical=False)
DISTANCE_CRITICAL = nc(permitted=[["minmax", ["dns", "example.com"]]])
URI_PERMITTED = nc(permitted=[["uri", "example.com"]])
URI_EXCLUDED = nc(excluded=[["uri", "example.com"]])
# A DNS subtree the leaf's common name is inside of, and a directory subtree
# that holds the whole subject, common name and all.
DNS_AND_DIRECTORY = nc(permitted=[["dns", "example.com"]],
                       excluded=[["dir", dir_name("Kelmar Verozaru Inc.", None,
                                                     "badexample.com")]])
HOST_CN = {"leaf_cn": "example.com"}
MAIL_PERMITTED = nc(permitted=[["mail", "example.com"]])
MAIL_EXCLUDED = nc(excluded=[["mail", "example.com"]])
DNS_PERMITTED = nc(permitted=[["dns", "example.com"]])
DNS_EXCLUDED = nc(excluded=[["dns", "example.com"]])


def with_email(text):
    """The leaf's subject with the mail name in E=, and no alternative name."""
    return subject("Leaf j") + [{"attrs": [[EMAIL_ADDRESS, text]]}]
DNS_NAME = {"san": [["dns", "example.com"]]}
UNDECODABLE = (1, rules.TRUST_WRONG_USAGE)


def maker_name(form=None):
    """The subject CN=Kelmar Verozaru Inc., its value in the form DER does not
    allow (None: DER)."""
    return [{"attrs": [["2.5.4.3", "Kelmar Verozaru Inc."] + (["utf8", form] if form else [])]}]


MAKER_EXCLUDED = nc(excluded=[["dir", maker_name()]])
TAGGED_LEAF = subject("Leaf j") + [{"attrs": [[PRIVATE_VALUE, "30049f1f0141", "der"]]}]
NO_LOCAL_EXCLUDED = nc(excluded=[["mail", "@example.com"]])

# name, chain, the product's (status, last trust error), the judgement.
ROWS = [
    # A host-like common name under a DNS constraint it is outside of: openssl
    # refuses for it and stops there.
    ("host-like CN alone", chain(1, DNS_OTHER, **HOST_CN), ACCEPTED, "host-like-common-name"),
    ("host-like CN, policy fault accepted", chain(2, DNS_OTHER, fault="policy", **HOST_CN),
     ACCEPTED, "fault"),
    ("host-like CN, path length fault accepted", chain(3, DNS_OTHER, fault="path", **HOST_CN),
     ACCEPTED, "fault"),
    # The common name is outside the DNS subtree for openssl, and the subject
    # is inside the excluded directory subtree for everyone.
    ("host-like CN inside an excluded directory subtree accepted",
     chain(19, DNS_AND_DIRECTORY,
           leaf_subject=dir_name("Kelmar Verozaru Inc.", None, "badexample.com")),
     ACCEPTED, "fault"),
    # A mapping where mapping is inhibited: the product deletes the issuer
    # policy (refused), openssl keeps it.
    ("mapping where mapping is inhibited refused", mapped_chain(20), POLICY_REFUSED,
     "mapping-past-an-inhibition"),
    ("mapping where mapping is inhibited refused by name", mapped_chain(20), NAME_REFUSED,
     "fault"),
    ("mapping where mapping is inhibited accepted", mapped_chain(20), ACCEPTED, "agree"),
    # A distance in a non-critical extension: openssl refuses the distance, the
    # product checks the base.
    ("distance alone", chain(4, DISTANCE, **DNS_NAME), ACCEPTED,
     "subtree-with-minimum-or-maximum"),
    ("distance, policy fault accepted", chain(5, DISTANCE, fault="policy", **DNS_NAME),
     ACCEPTED, "fault"),
    ("distance, path length fault accepted", chain(6, DISTANCE, fault="path", **DNS_NAME),
     ACCEPTED, "fault"),
    ("distance, name outside its base accepted",
     chain(7, DISTANCE, san=[["dns", "other.test"]]), ACCEPTED, "fault"),
    ("critical distance refused", chain(8, DISTANCE_CRITICAL), NAME_REFUSED,
     "subtree-with-minimum-or-maximum"),
    ("non-critical distance refused by name", chain(9, DISTANCE), NAME_REFUSED, "fault"),
    # URIs: the backslash before "@" names no host.
    ("backslash user part accepted",
     chain(10, URI_PERMITTED, san=[["uri", "http://evil.test\\@example.com/"]]), ACCEPTED,
     "fault"),
    ("outside character in the host, excluded, refused",
     chain(11, URI_EXCLUDED, san=[["uri", "http://exa^mple.com/"]]), NAME_REFUSED,
     "uri-without-rfc3986-host"),
    ("byte above 0x7F refused as undecodable",
     chain(18, URI_EXCLUDED, san=[["uri", "http://u:p\xffw@badexample.com/"]]),
     (1, rules.TRUST_WRONG_USAGE), "name-outside-ia5"),
    ("byte above 0x7F refused for its policy",
     chain(18, URI_EXCLUDED, san=[["uri", "http://u:p\xffw@badexample.com/"]]), POLICY_REFUSED,
     "fault"),
    ("user part read by RFC 3986",
     chain(13, URI_PERMITTED, san=[["uri", "http://user:pw@example.com:8080/"]]), ACCEPTED,
     "uri-host-read-by-rfc3986"),
    ("user part, policy fault accepted",
     chain(14, URI_PERMITTED, fault="policy", san=[["uri", "http://user@example.com/"]]),
     ACCEPTED, "fault"),
    ("user part under an excluded base refused",
     chain(15, URI_EXCLUDED, san=[["uri", "http://user@example.com/"]]), NAME_REFUSED,
     "uri-host-read-by-rfc3986"),
    ("user part under an excluded base refused for its policy",
     chain(15, URI_EXCLUDED, san=[["uri", "http://user@example.com/"]]), POLICY_REFUSED,
     "fault"),
    ("root dot", chain(16, URI_PERMITTED, san=[["uri", "http://example.com./"]]), ACCEPTED,
     "uri-host-with-root-dot"),
    ("root dot, path length fault accepted",
     chain(17, URI_PERMITTED, fault="path", san=[["uri", "http://example.com./"]]), ACCEPTED,
     "fault"),
    # Both take the URI (openssl reads the host "evil.test\\@example.com"),
    # but it names no host: the acceptance is asked about again.
    ("backslash user part under an excluded base accepted",
     chain(21, URI_EXCLUDED, san=[["uri", "http://evil.test\\@example.com/"]]), ACCEPTED,
     "fault"),
    # Mail names that are no mailbox: refused by every mail constraint.
    ("no local part refused",
     chain(22, MAIL_PERMITTED, san=[["mail", "@example.com"]]), NAME_REFUSED,
     "mail-name-without-mailbox"),
    ("no local part refused for its policy",
     chain(22, MAIL_PERMITTED, san=[["mail", "@example.com"]]), POLICY_REFUSED, "fault"),
    ("no local part under a permitted host accepted",
     chain(22, MAIL_PERMITTED, san=[["mail", "@example.com"]]), ACCEPTED, "fault"),
    ("no local part under an excluded host accepted",
     chain(23, MAIL_EXCLUDED, san=[["mail", "@example.com"]]), ACCEPTED, "fault"),
    ("no local part in E= accepted",
     chain(24, MAIL_PERMITTED, leaf_subject=with_email("@example.com")), ACCEPTED, "fault"),
    ("no local part in E= refused",
     chain(24, MAIL_PERMITTED, leaf_subject=with_email("@example.com")), NAME_REFUSED,
     "mail-name-without-mailbox"),
    ("blank after the host under an excluded host refused",
     chain(25, MAIL_EXCLUDED, san=[["mail", "user@example.com "]]), NAME_REFUSED,
     "mail-name-without-mailbox"),
    # The root's dot on a mailbox's host.
    ("mail host with the root dot",
     chain(26, MAIL_PERMITTED, san=[["mail", "user@example.com."]]), ACCEPTED,
     "dns-or-mail-host-with-root-dot"),
    ("mail host with the root dot, path length fault accepted",
     chain(27, MAIL_PERMITTED, fault="path", san=[["mail", "user@example.com."]]), ACCEPTED,
     "fault"),
    ("mail host with the root dot under an excluded host accepted",
     chain(28, MAIL_EXCLUDED, san=[["mail", "user@example.com."]]), ACCEPTED, "fault"),
    # DNS names that are no host name: refused by every DNS constraint.
    ("NUL in a DNS name refused",
     chain(29, DNS_PERMITTED, san=[["dns", "evil.test\0.example.com"]]), NAME_REFUSED,
     "dns-name-without-host"),
    ("NUL in a DNS name accepted",
     chain(29, DNS_PERMITTED, san=[["dns", "evil.test\0.example.com"]]), ACCEPTED, "fault"),
    ("port on a DNS name under an excluded base refused",
     chain(30, DNS_EXCLUDED, san=[["dns", "example.com:443"]]), NAME_REFUSED,
     "dns-name-without-host"),
    ("port on a DNS name under an excluded base refused for its policy",
     chain(30, DNS_EXCLUDED, san=[["dns", "example.com:443"]]), POLICY_REFUSED, "fault"),
    ("port on a DNS name under an excluded base accepted",
     chain(30, DNS_EXCLUDED, san=[["dns", "example.com:443"]]), ACCEPTED, "fault"),
    ("DNS name with the root dot",
     chain(31, DNS_PERMITTED, san=[["dns", "example.com."]]), ACCEPTED,
     "dns-or-mail-host-with-root-dot"),
    ("DNS name with the root dot, policy fault accepted",
     chain(32, DNS_PERMITTED, fault="policy", san=[["dns", "example.com."]]), ACCEPTED, "fault"),
    ("wildcard DNS name accepted", chain(33, DNS_PERMITTED, san=[["dns", "*.example.com"]]),
     ACCEPTED, "agree"),
    ("DNS name with the root dot under an excluded base refused",
     chain(34, DNS_EXCLUDED, san=[["dns", "example.com."]]), NAME_REFUSED,
     "dns-or-mail-host-with-root-dot"),
    ("DNS name with the root dot under an excluded base refused for its policy",
     chain(34, DNS_EXCLUDED, san=[["dns", "example.com."]]), POLICY_REFUSED, "fault"),
    # inhibitAnyPolicy counts as RFC 5280 6.1.4(h) and (j) count: CA2's
    # anyPolicy is ignored only where the skip count has run out.
    ("anyPolicy mapping with one skip left refused",
     policy_chain(40, [explicit_p1(inhibit_any=1), ANY_MAPS_P1], ["P2"]), POLICY_REFUSED,
     "fault"),
    ("anyPolicy mapping where anyPolicy is inhibited refused",
     policy_chain(41, [explicit_p1(inhibit_any=0), ANY_MAPS_P1], ["P2"]), POLICY_REFUSED,
     "mapping-past-an-inhibition"),
    ("anyPolicy mapping where the skip count ran out one below refused",
     policy_chain(42, [explicit_p1(inhibit_any=1), {"policies": ["P1"]}, ANY_MAPS_P1], ["P2"]),
     POLICY_REFUSED, "mapping-past-an-inhibition"),
    ("anyPolicy mapping of a self-issued authority where anyPolicy is inhibited refused",
     policy_chain(43, [explicit_p1(inhibit_any=0), dict(ANY_MAPS_P1, self_issued=True)], ["P2"]),
     POLICY_REFUSED, "fault"),
    # inhibitPolicyMapping 1 at CA1 takes effect at CA3, not at CA2.
    ("mapping one above where mapping is inhibited refused",
     policy_chain(44, [explicit_p1(constraints={"inhibit_mapping": 1}),
                       {"policies": ["P1"], "mappings": [["P1", "P2"]]}], ["P2"]),
     POLICY_REFUSED, "fault"),
    # Mapping inhibited where no explicit policy is ever required: the path is
    # valid whatever the tree holds (RFC 5280 6.1.5(g)), so a refusal for its
    # policy is no named difference.
    ("mapping where mapping is inhibited and no policy is required refused",
     policy_chain(57, [{"policies": ["P1"], "constraints": {"inhibit_mapping": 0}},
                       {"policies": ["P1"], "mappings": [["P1", "P2"]]}], ["P2"]),
     POLICY_REFUSED, "fault"),
    # A self-issued authority between inhibitPolicyMapping 1 and the mapping
    # does not count the skip down (6.1.4(h)): CA2 may map, and P2 is valid.
    ("mapping past a self-issued authority under inhibitPolicyMapping 1 refused",
     policy_chain(59, [explicit_p1(constraints={"inhibit_mapping": 1}),
                       {"policies": ["P1"], "self_issued": True},
                       {"policies": ["P1"], "mappings": [["P1", "P2"]]}], ["P2"]),
     POLICY_REFUSED, "fault"),
    # A trust anchor's own inhibitPolicyMapping 0 does not count.
    ("mapping below an anchor's inhibitPolicyMapping 0 refused",
     anchored_policy_chain(61, {"policies": ["P1"], "constraints": {"inhibit_mapping": 0}},
                           [explicit_p1(mappings=[["P1", "P2"]])], ["P2"]),
     POLICY_REFUSED, "fault"),
    # A rewritten E= is a directory value too: the subtree holding the subject
    # as written still counts.
    ("E= with the root dot under an excluded directory subtree holding it accepted",
     chain(45, nc(permitted=[["mail", "example.com"]],
                  excluded=[["dir", with_email("user@example.com.")]]),
           leaf_subject=with_email("user@example.com.")), ACCEPTED, "fault"),
    ("E= with the root dot under a permitted directory subtree holding it",
     chain(46, nc(permitted=[["mail", "example.com"], ["dir", with_email("user@example.com.")]]),
           leaf_subject=with_email("user@example.com.")), ACCEPTED,
     "dns-or-mail-host-with-root-dot"),
    ("E= with the root dot alone", chain(47, MAIL_PERMITTED,
                                         leaf_subject=with_email("user@example.com.")),
     ACCEPTED, "dns-or-mail-host-with-root-dot"),
    # A NUL of the E= value's own: no mailbox.
    ("E= with a trailing NUL under an excluded host refused",
     chain(48, MAIL_EXCLUDED, leaf_subject=with_email("user@example.com\0")), NAME_REFUSED,
     "mail-name-without-mailbox"),
    ("E= with a trailing NUL under an excluded host accepted",
     chain(48, MAIL_EXCLUDED, leaf_subject=with_email("user@example.com\0")), ACCEPTED,
     "fault"),
    # An inhibited mapping (or an inhibited anyPolicy's mapping) of a policy
    # the path does not need: openssl and the RFC read the path alike, so a
    # refusal for its policy is no named difference.
    ("mapping of P3 to P2 where mapping is inhibited, the leaf's P1, refused",
     policy_chain(62, [explicit_p1(constraints={"inhibit_mapping": 0}),
                       {"policies": ["P1", "P3"], "mappings": [["P3", "P2"]]}], ["P1"]),
     POLICY_REFUSED, "fault"),
    ("mapping of P3 to P2 where mapping is inhibited, the leaf's P1, accepted",
     policy_chain(62, [explicit_p1(constraints={"inhibit_mapping": 0}),
                       {"policies": ["P1", "P3"], "mappings": [["P3", "P2"]]}], ["P1"]),
     ACCEPTED, "agree"),
    ("anyPolicy mapping P3 to P2 where anyPolicy is inhibited, the leaf's P1, refused",
     policy_chain(63, [explicit_p1(inhibit_any=0),
                       {"policies": ["P1", "any"], "mappings": [["P3", "P2"]]}], ["P1"]),
     POLICY_REFUSED, "fault"),
    ("anyPolicy mapping P3 to P2 where anyPolicy is inhibited, the leaf's P1, accepted",
     policy_chain(63, [explicit_p1(inhibit_any=0),
                       {"policies": ["P1", "any"], "mappings": [["P3", "P2"]]}], ["P1"]),
     ACCEPTED, "agree"),
    # An inhibited anyPolicy's mapping of P1 to P2, and the certificate right
    # below mapping P2 on to the leaf's P3: openssl takes it (P2 valid through
    # the anyPolicy), the RFC's tree is empty at the inhibited certificate.
    # The policy it maps to is needed below only through that mapping.
    ("anyPolicy mapping where anyPolicy is inhibited, mapped on to the leaf's P3 right "
     "below, refused",
     policy_chain(64, [explicit_p1(inhibit_any=0), ANY_MAPS_P1,
                       {"policies": ["P2"], "mappings": [["P2", "P3"]]}], ["P3"]),
     POLICY_REFUSED, "mapping-past-an-inhibition"),
    ("anyPolicy mapping where anyPolicy is inhibited, mapped on to the leaf's P3 right "
     "below, refused by name",
     policy_chain(64, [explicit_p1(inhibit_any=0), ANY_MAPS_P1,
                       {"policies": ["P2"], "mappings": [["P2", "P3"]]}], ["P3"]),
     NAME_REFUSED, "fault"),
    # Mapping inhibited and a certificate below that maps nothing, the leaf
    # listing anyPolicy: valid to openssl and the RFC alike, so a refusal for
    # its policy is no named difference.
    ("no mapping where mapping is inhibited, the leaf's anyPolicy, refused",
     policy_chain(73, [explicit_p1(constraints={"inhibit_mapping": 0}), {"policies": ["P1"]}],
                  ["any"]),
     POLICY_REFUSED, "fault"),
    ("no mapping where mapping is inhibited, the leaf's anyPolicy, accepted",
     policy_chain(73, [explicit_p1(constraints={"inhibit_mapping": 0}), {"policies": ["P1"]}],
                  ["any"]),
     ACCEPTED, "agree"),
    # An RDN of no attribute in the subject: openssl reads the name; it is no
    # Name (an RDN holds one attribute at least), so the product does not.
    ("empty RDN in the subject refused as undecodable",
     chain(74, None, leaf_subject=[{"attrs": []}] + subject("Leaf j")), UNDECODABLE,
     "name-not-der"),
    ("empty RDN in the subject accepted",
     chain(74, None, leaf_subject=[{"attrs": []}] + subject("Leaf j")), ACCEPTED, "fault"),
    ("empty RDN in an excluded base over another leaf refused as undecodable",
     chain(75, nc(excluded=[["dir", dir_name("Kelmar Verozaru Inc.") + [{"attrs": []}]]])),
     UNDECODABLE, "name-not-der"),
    ("empty RDN in an excluded base over another leaf accepted",
     chain(75, nc(excluded=[["dir", dir_name("Kelmar Verozaru Inc.") + [{"attrs": []}]]])),
     ACCEPTED, "fault"),
    # A value of no string type holding a tag number of 31 (SEQUENCE { [31]
    # "A" }) is DER: both read it, so a refusal of it is no named difference,
    # and under an excluded subtree holding it both refuse.
    ("a [31] value in the subject refused as undecodable",
     chain(76, None, leaf_subject=TAGGED_LEAF), UNDECODABLE, "fault"),
    ("a [31] value in the subject accepted", chain(76, None, leaf_subject=TAGGED_LEAF),
     ACCEPTED, "agree"),
    ("a [31] value under an excluded subtree of it accepted",
     chain(77, nc(excluded=[["dir", TAGGED_LEAF]]), leaf_subject=TAGGED_LEAF), ACCEPTED,
     "fault"),
    ("a [31] value under an excluded subtree of it refused",
     chain(77, nc(excluded=[["dir", TAGGED_LEAF]]), leaf_subject=TAGGED_LEAF), NAME_REFUSED,
     "agree"),
    # Names written in an encoding DER does not allow: the maker's name as a
    # constructed string in the leaf's subject, in a directory alternative
    # name, and in the authority's excluded base (the leaf plain). openssl
    # joins the segments and refuses (excluded subtree); the product refuses
    # the certificate as undecodable.
    ("constructed subject under an excluded subtree of it refused as undecodable",
     chain(65, MAKER_EXCLUDED, leaf_subject=maker_name("constructed")), UNDECODABLE,
     "agree"),
    ("constructed subject under an excluded subtree of it accepted",
     chain(65, MAKER_EXCLUDED, leaf_subject=maker_name("constructed")), ACCEPTED, "fault"),
    ("constructed subject, no constraint, refused as undecodable",
     chain(66, None, leaf_subject=maker_name("constructed")), UNDECODABLE, "name-not-der"),
    ("constructed subject, no constraint, refused for its name",
     chain(66, None, leaf_subject=maker_name("constructed")), NAME_REFUSED, "fault"),
    ("constructed subject, no constraint, accepted",
     chain(66, None, leaf_subject=maker_name("constructed")), ACCEPTED, "fault"),
    ("nested directory alternative name, no constraint, refused as undecodable",
     chain(67, None, san=[["dir", maker_name("nested")]]), UNDECODABLE, "name-not-der"),
    ("directory alternative name with an empty segment under an excluded subtree of it "
     "accepted", chain(68, MAKER_EXCLUDED, san=[["dir", maker_name("empty-segment")]]),
     ACCEPTED, "fault"),
    ("constructed excluded base over another leaf refused as undecodable",
     chain(69, nc(excluded=[["dir", maker_name("mixed")]])), UNDECODABLE, "name-not-der"),
    ("constructed excluded base over another leaf accepted",
     chain(69, nc(excluded=[["dir", maker_name("mixed")]])), ACCEPTED, "fault"),
    ("constructed excluded base over the maker accepted",
     chain(70, nc(excluded=[["dir", maker_name("constructed")]]), leaf_subject=maker_name()),
     ACCEPTED, "fault"),
    ("a length in more bytes than it needs, no constraint, refused as undecodable",
     chain(71, None, leaf_subject=maker_name("long-length")), UNDECODABLE, "name-not-der"),
    # A DER name refused as undecodable is no named difference.
    ("plain subject refused as undecodable", chain(72, None, leaf_subject=maker_name()),
     UNDECODABLE, "fault"),
    # Mail, DNS and URI bases of no form: a permitted one holds no name, an
    # excluded one excludes every name of its form.
    ("name beside an excluded mail base without a local part refused",
     chain(50, NO_LOCAL_EXCLUDED, san=[["mail", "user@other.test"]]), NAME_REFUSED,
     "constraint-base-of-no-form"),
    ("name beside an excluded mail base without a local part refused for its policy",
     chain(50, NO_LOCAL_EXCLUDED, san=[["mail", "user@other.test"]]), POLICY_REFUSED, "fault"),
    ("name beside an excluded mail base without a local part accepted",
     chain(50, NO_LOCAL_EXCLUDED, san=[["mail", "user@other.test"]]), ACCEPTED, "fault"),
    ("E= beside an excluded mail base without a local part refused",
     chain(51, NO_LOCAL_EXCLUDED, leaf_subject=with_email("user@other.test")), NAME_REFUSED,
     "constraint-base-of-no-form"),
    ("name under an excluded mail base without a local part accepted",
     chain(52, NO_LOCAL_EXCLUDED, san=[["mail", "user@example.com"]]), ACCEPTED, "fault"),
    ("name under a permitted mail base without a local part refused",
     chain(53, nc(permitted=[["mail", "@example.com"]]), san=[["mail", "user@example.com"]]),
     NAME_REFUSED, "constraint-base-of-no-form"),
    ("name under a permitted mail base without a local part accepted",
     chain(53, nc(permitted=[["mail", "@example.com"]]), san=[["mail", "user@example.com"]]),
     ACCEPTED, "fault"),
    ("name under a permitted mail host beside a base without a local part accepted",
     chain(54, nc(permitted=[["mail", "@example.com"], ["mail", "example.com"]]),
           san=[["mail", "user@example.com"]]), ACCEPTED, "agree"),
    ("name beside an excluded DNS base with an empty label refused",
     chain(55, nc(excluded=[["dns", "example..com"]]), **DNS_NAME), NAME_REFUSED,
     "constraint-base-of-no-form"),
    ("name beside an excluded URI base with a blank refused",
     chain(56, nc(excluded=[["uri", " example.com"]]), san=[["uri", "http://example.com/"]]),
     NAME_REFUSED, "constraint-base-of-no-form"),
]

# When an explicit policy is due by the path's end (rules.explicit_policy_due):
# number, the authorities' policy shapes (each lists P1), the leaf's
# requireExplicitPolicy (None: none), due. The leaf carries no policies, so
# openssl refuses the chain exactly when one is due: each row is asked of it
# too. A self-issued authority does not count down, a requireExplicitPolicy
# never raises the count, the end certificate counts it down, and only its
# requireExplicitPolicy 0 makes it 0.
P1 = {"policies": ["P1"]}


def requires(skip, **more):
    return dict(P1, constraints={"require": skip}, **more)


EXPLICIT_DUE = [
    (80, [requires(2), dict(P1, self_issued=True)], None, False),
    (81, [requires(1), dict(P1, self_issued=True)], None, True),
    (82, [requires(0), requires(2)], None, True),
    (83, [requires(1), requires(2)], None, True),
    (84, [requires(1)], None, True),
    (85, [requires(2)], None, False),
    (86, [requires(2), P1], None, True),
    (87, [P1, requires(1), P1], None, True),
    (88, [requires(2), dict(P1, self_issued=True), P1], None, True),
    (89, [P1, P1, requires(2)], None, False),
    (90, [P1], 1, False),
    (91, [requires(2)], 1, False),
    (92, [P1], 0, True),
    (93, [P1, requires(2)], 2, False),
    (94, [P1, requires(1)], 1, True),
]

# A mail name read as a mailbox: (local part, host), None when it is none.
MAILBOXES = [
    ("user@example.com", ("user", "example.com")),
    ("User@EXAMPLE.com", ("User", "EXAMPLE.com")),
    ("first.last@example.com", ("first.last", "example.com")),
    ("user@example.com.", ("user", "example.com")),
    ('"a@b"@example.com', ('"a@b"', "example.com")),
    ('"us er"@example.com', ('"us er"', "example.com")),
    ('"a\\"b"@example.com', ('"a\\"b"', "example.com")),
    ("@example.com", None),
    ("example.com", None),
    ("user@", None),
    ("a@b@example.com", None),
    ("us er@example.com", None),
    ("user@example.com ", None),
    ("user\0@example.com", None),
    ("user@exa\0mple.com", None),
    (".user@example.com", None),
    ("us..er@example.com", None),
    ("user@.example.com", None),
    ("user@example.com..", None),
    ('"user@example.com', None),
    ('"a"b@example.com', None),
    ("user@*.example.com", None),
    ("user@[192.0.2.1]", None),
]

# A DNS name read as a host name (None: it names none).
DNS_HOSTS = [
    ("example.com", "example.com"),
    ("EXAM_PLE-1.com", "EXAM_PLE-1.com"),
    ("example.com.", "example.com"),
    ("*.example.com", "*.example.com"),
    ("*.example.com.", "*.example.com"),
    ("evil.test\0.example.com", None),
    ("example.com\0", None),
    ("example.com:443", None),
    ("example.com/x", None),
    ("example.com\\", None),
    ("exa mple.com", None),
    (" example.com", None),
    ("*example.com", None),
    ("x*.example.com", None),
    ("*.*.example.com", None),
    ("x.*.example.com", None),
    ("*", None),
    ("*.", None),
    (".example.com", None),
    ("example..com", None),
    ("example.com..", None),
    ("", None),
    (".", None),
]

# A URI's host as RFC 3986 reads it (None: it names none).
RFC3986_HOSTS = [
    ("http://evil.test\\@example.com/", None),
    ("http://user:pw@example.com:8080/x", "example.com"),
    ("http://u%41@example.com/", "example.com"),
    ("http://a@b@x.example.com/", None),
    ("http://[example.com]/", None),
    ("http://[2001:db8::1]:8080/", "[2001:db8::1]"),
    ("http://[v1.example.com]/", "[v1.example.com]"),
    ("http://example.com:80a/", None),
    ("http://%65xample.com/", None),
    ("http://exa mple.com/", None),
    ("http://exampl\xe9.com/", None),
    ("http://example.com./", "example.com."),
    ("http://.example.com/", None),
    ("http://example.com../", None),
    ("http://a..example.com/", None),
    ("http://exa!mple.com/", None),
    ("http://ex~ample.com/", None),
    ("http://192.0.2.1:80/", "192.0.2.1"),
    ("http://example.com?q", "example.com"),
    ("http:///x", None),
    ("http://user@/", None),
    ("urn:example.com", None),
]


# A constraint base of no form (True) or of one of its form's shapes.
BASES = [
    ("mail", "@example.com", True),
    ("mail", "@EXAMPLE.COM", True),
    ("mail", "@.example.com", True),
    ("mail", "user@example.com ", True),
    ("mail", " example.com", True),
    ("mail", "example.com\0", True),
    ("mail", "*.example.com", True),
    ("mail", "example..com", True),
    ("mail", ".", True),
    ("mail", "user@example.com", False),
    ("mail", '"us er"@example.com', False),
    ("mail", "example.com", False),
    ("mail", "example.com.", False),
    ("mail", ".example.com", False),
    ("dns", "example..com", True),
    ("dns", "..example.com", True),
    ("dns", "example.com..", True),
    ("dns", ". example.com", True),
    ("dns", "exa mple.com", True),
    ("dns", "*.example.com", True),
    ("dns", ".", True),
    ("dns", "example.com", False),
    ("dns", ".example.com", False),
    ("dns", "", False),
    ("uri", "example.com ", True),
    ("uri", "sub..example.com", True),
    ("uri", ".example.com", False),
    ("uri", "", True),
    ("mail", "", True),
    ("dir", "@example.com", False),
]


# openssl's name of each string type in asn1parse's lines.
OPENSSL_TYPE_NAMES = {"utf8": "UTF8STRING", "printable": "PRINTABLESTRING",
                      "numeric": "NUMERICSTRING", "teletex": "T61STRING", "ia5": "IA5STRING",
                      "bmp": "BMPSTRING", "universal": "UNIVERSALSTRING"}
ASN1PARSE_LINE = re.compile(r"\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+|inf)\s+(cons|prim):\s*(\S+)")


def openssl_elements(der):
    """The elements openssl's BER reader reads in der, in order: (offset,
    depth, header length, content length or None for an indefinite one,
    constructed, type name). Fails the test where it reads something else
    than elements, or not to the last byte."""
    with tempfile.NamedTemporaryFile(suffix=".der") as f:
        f.write(der)
        f.flush()
        r = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", f.name],
                           capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        raise AssertionError("openssl asn1parse: %s %s" % (der.hex(), r.stderr.strip()))
    elements = []
    for line in r.stdout.splitlines():
        m = ASN1PARSE_LINE.match(line)
        if not m:
            raise AssertionError("openssl asn1parse: %r of %s" % (line, der.hex()))
        at, depth, hl, n, kind, name = m.groups()
        elements.append((int(at), int(depth), int(hl), None if n == "inf" else int(n),
                         kind == "cons", name))
    top = elements[0]
    if top[3] is None:
        end = elements[-1]
        if end[5] != "EOC" or end[1] != 1 or end[0] + end[2] != len(der):
            raise AssertionError("indefinite without its end-of-contents: %s" % der.hex())
    elif top[2] + top[3] != len(der):
        raise AssertionError("openssl reads %d of %d bytes" % (top[2] + top[3], len(der)))
    return elements


class Writer(unittest.TestCase):
    """The check's own writer of names DER does not allow: each form written
    is read by openssl's BER reader (what the check asks about is what
    openssl reads) and is what its name says, in the bytes."""

    TEXT = "Kelmar Verozaru Inc."

    def segments(self, der, elements, depth):
        """The primitive segments below the value at depth 0: (type name,
        bytes), EOC aside."""
        return [(name, der[at + hl:at + hl + n]) for at, d, hl, n, cons, name in elements
                if d >= depth and not cons and name != "EOC"]

    def test_each_form_is_read_by_openssl_as_its_bytes_say(self):
        for kind in der.STRING_TAGS:
            text = "12345 678" if kind == "numeric" else self.TEXT
            body = der.string_bytes(kind, text)
            name = OPENSSL_TYPE_NAMES[kind]
            for form in der.NOT_DER_FORMS:
                if form == "mixed" and kind != "utf8":
                    continue  # a UTF8String's form (the generator draws it so)
                with self.subTest(kind=kind, form=form):
                    written = der.value_der(kind, text, form)
                    elements = openssl_elements(written)
                    top = elements[0]
                    parts = self.segments(written, elements, 1)
                    if form == "long-length":
                        self.assertEqual(top[2:], (3, len(body), False, name))
                        self.assertEqual(written, bytes([der.STRING_TAGS[kind], 0x81,
                                                         len(body)]) + body)
                        continue
                    # Constructed, its segments joined the value's bytes.
                    self.assertTrue(top[4])
                    self.assertEqual(top[5], "UTF8STRING" if form == "mixed" else name)
                    self.assertEqual(b"".join(p for _, p in parts), body)
                    self.assertGreaterEqual(len(parts), 2)
                    types = {t for t, _ in parts}
                    if form == "mixed":
                        self.assertEqual(types, {"UTF8STRING", "PRINTABLESTRING"})
                    else:
                        self.assertEqual(types, {name})
                    self.assertEqual(top[3] is None, form == "indefinite")
                    if form == "indefinite":
                        self.assertEqual(written[:2], bytes([der.STRING_TAGS[kind] | 0x20, 0x80]))
                        self.assertEqual(written[-2:], b"\0\0")
                    self.assertEqual(any(e[4] for e in elements[1:]), form == "nested")
                    self.assertEqual(any(not p for _, p in parts), form == "empty-segment")

    def test_a_longer_length_for_every_size(self):
        # One byte more than DER's, on either side of each length form's edge.
        for size in (1, 127, 128, 255, 256, 300, 65535, 65536):
            with self.subTest(size):
                written = der.value_der("utf8", "a" * size, "long-length")
                der_header = len(der.value_der("utf8", "a" * size)) - size
                elements = openssl_elements(written)
                self.assertEqual(elements[0][2:4], (der_header + 1, size))
                self.assertNotEqual(written, der.value_der("utf8", "a" * size))

    def test_names_not_in_der(self):
        # Each form in a name, and an RDN of no attribute (which the
        # library's Name refuses to write): not DER, written here, read by
        # openssl whole.
        plain = dir_name("Other Org", None, "Leaf j")
        shapes = [[{"attrs": []}] + plain, plain[:1] + [{"attrs": []}] + plain[1:]]
        shapes += [plain[:1] + [{"attrs": [[COMMON_NAME, self.TEXT, "utf8", form]]}]
                   for form in der.NOT_DER_FORMS]
        for shape in shapes:
            with self.subTest(shape=shape):
                self.assertTrue(der.not_der(shape))
                written = der.name_der(shape)
                elements = openssl_elements(written)
                rdns = [e for e in elements if e[1] == 1]
                self.assertEqual([e[5] for e in rdns], ["SET"] * len(shape))
                self.assertEqual([e[3] == 0 for e in rdns], [not r["attrs"] for r in shape])
        self.assertFalse(der.not_der(plain))
        self.assertEqual(der.name_der(plain), der.to_x509_name(plain).public_bytes())

    def test_values_of_no_string_type(self):
        # A value holding a tag number of 31 and above, in an RDN of its own
        # after the library's or among them: DER, written as given, every
        # other RDN as the library writes it; openssl reads each tag's number.
        plain = dir_name("Other Org", "Unit", "Leaf j")
        library = der.to_x509_name(plain).public_bytes()
        rdns = [library[at:at + hl + n] for at, d, hl, n, _, _ in openssl_elements(library)
                if d == 1]
        numbers = {"30049f1f0141": "31", "30059f81000141": "128",
                   "30089f87ffffff7f0141": "2147483647", "3008bf1f050401613000": "31",
                   "30045f1f0141": "31"}
        self.assertEqual(set(numbers), set(TAGGED_VALUES))
        for value in TAGGED_VALUES:
            tagged = {"attrs": [[PRIVATE_VALUE, value, "der"]]}
            written_rdn = bytes([0x31, 2 + len(der.der_oid(PRIVATE_VALUE)) + len(value) // 2,
                                 0x30, len(der.der_oid(PRIVATE_VALUE)) + len(value) // 2]) + \
                der.der_oid(PRIVATE_VALUE) + bytes.fromhex(value)
            for at in (len(plain), 1):
                with self.subTest(value=value, at=at):
                    shape = plain[:at] + [tagged] + plain[at:]
                    self.assertFalse(der.not_der(shape))
                    written = der.name_der(shape)
                    body = b"".join(rdns[:at]) + written_rdn + b"".join(rdns[at:])
                    self.assertEqual(written, bytes([0x30, len(body)]) + body)
                    openssl_elements(written)  # read whole
                    r = subprocess.run(["openssl", "asn1parse", "-inform", "DER"], input=written,
                                       capture_output=True)
                    self.assertEqual(re.findall(r"(?:cont|appl) \[ (\d+) \]", r.stdout.decode()),
                                     [numbers[value]])
                    self.assertEqual(der.placeholder(shape)[1][1], written)


class Judgement(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reissue = Reissuer(load_keys(WORK), os.path.join(WORK, "again"))
        cls.asked = {}

    def verdict(self, case):
        """openssl's verdict of the chain, asked once per chain."""
        if case["number"] not in self.asked:
            self.asked[case["number"]] = self.reissue(case)["openssl"]
        case["openssl"] = self.asked[case["number"]]
        return case

    def test_rows(self):
        for name, case, (status, err), expected in ROWS:
            with self.subTest(name):
                case = self.verdict(case)
                kind, _ = rules.judge(case, status, err, self.reissue)
                self.assertEqual(kind, expected, "%s: openssl %s" % (name, case["openssl"]))

    def test_explicit_policy_due(self):
        for number, authorities, leaf_require, due in EXPLICIT_DUE:
            with self.subTest(number):
                case = self.verdict(policy_chain(number, authorities, None, leaf_require))
                self.assertEqual(rules.explicit_policy_due(case), due)
                self.assertEqual(case["openssl"]["pass"], not due, case["openssl"])

    def test_rfc3986_hosts(self):
        for uri, host in RFC3986_HOSTS:
            with self.subTest(uri):
                self.assertEqual(rules.rfc3986_uri_host(uri), host)

    def test_mailboxes(self):
        for name, read in MAILBOXES:
            with self.subTest(name):
                self.assertEqual(rules.mailbox(name), read)

    def test_bases_of_no_form(self):
        for form, base, none in BASES:
            with self.subTest(form=form, base=base):
                self.assertEqual(rules.base_of_no_form(form, base), none)

    def test_dns_hosts(self):
        for name, host in DNS_HOSTS:
            with self.subTest(name):
                self.assertEqual(rules.host_name(name, wildcard=True), host)

    def test_openssl_reads_the_host_the_rules_say(self):
        # openssl's verdict under a permitted URI base is what its reading
        # predicts: the rules rely on that reading.
        for k, uri in enumerate(["http://user@example.com/", "http://example.com:80a/",
                                 "http://example.com?q", "http://evil.test\\@example.com/",
                                 "http://example.com/x:y", "urn:example.com"]):
            with self.subTest(uri):
                case = self.verdict(chain(100 + k, URI_PERMITTED, san=[["uri", uri]]))
                host = rules.openssl_uri_host(uri)
                self.assertEqual(case["openssl"]["pass"], (host or "").lower() == "example.com",
                                 case["openssl"])


if __name__ == "__main__":
    unittest.main(verbosity=1)
