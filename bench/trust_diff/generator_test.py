#!/usr/bin/env python3
"""What the generator of `make trust-diff` draws (tools/trust_diff/generator.py),
on the host, without openssl: the cases of one seed hold every kind of edge
the check is there to try, so a kind that stops being drawn fails here, not
silently in a run that has nothing to compare."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from trust_diff.generator import TAGGED_VALUES, make_case  # noqa: E402
from trust_diff.shapes import (COMMON_NAME, EMAIL_ADDRESS, ORGANIZATION,  # noqa: E402
                               ORGANIZATIONAL_UNIT)

CASES = 2000  # one seed's run of `make trust-diff`


def values(cert, oids):
    return [a[1] for rdn in cert["subject"] for a in rdn["attrs"] if a[0] in oids]


def string_types(cert):
    return [a[2] for rdn in cert["subject"] for a in rdn["attrs"] if len(a) > 2]


def nul_at_end(text):
    return text.endswith("\0")


def nul_inside(text):
    return "\0" in text.rstrip("\0")


def bases(case, form):
    return [s[1] for c in case["certs"][:-1] if c.get("nc")
            for s in c["nc"]["permitted"] + c["nc"]["excluded"] if s[0] == form]


def without_nul(rdns):
    return [{"attrs": [[a[0], a[1].replace("\0", "")] + a[2:] for a in rdn["attrs"]]}
            for rdn in rdns]


def tagged_values(rdns):
    return [a[1] for rdn in rdns for a in rdn["attrs"] if len(a) > 2 and a[2] == "der"]


def tagged_under_its_subtree(case):
    """A subject with a value of no string type under a directory base above
    it that is the same name."""
    certs = case["certs"]
    return any(tagged_values(c["subject"]) and c["subject"] in
               [s[1] for a in certs[:k] if a.get("nc")
                for s in a["nc"]["permitted"] + a["nc"]["excluded"] if s[0] == "dir"]
               for k, c in enumerate(certs))


def dir_bases(case):
    return [{"subject": b} for b in bases(case, "dir")]


# White space as the C locale reads it, beyond the blank.
OTHER_WHITE_SPACE = "\t\n\v\f\r"


def has_space(cert, chars):
    return any(c in v for v in values(cert, [ORGANIZATION, ORGANIZATIONAL_UNIT, COMMON_NAME])
               for c in chars)


def empty_label(base):
    return ".." in base or base == "."


C_SPACE = " \t\n\v\f\r"


def folded(text):
    """The value as openssl's canonical form reads its white space."""
    for c in C_SPACE[1:]:
        text = text.replace(c, " ")
    return " ".join(w for w in text.split(" ") if w)


def spaced_inside(text):
    """White space other than a blank inside the value (not only at its
    ends)."""
    return any(c in text.strip(C_SPACE + "\0") for c in C_SPACE[1:])


def dir_values(rdns):
    return [a[1] for rdn in rdns for a in rdn["attrs"]
            if a[0] in (ORGANIZATION, ORGANIZATIONAL_UNIT, COMMON_NAME)]


def spaced_base_over_plain(case):
    """A directory base some subject below it holds once white space is
    folded, the base written with white space other than blanks that the
    subject's value lacks (a base drawn as a base: its value is no subject's
    of the case, NULs aside)."""
    certs = case["certs"]
    written = {v.replace("\0", "") for c in certs for v in dir_values(c["subject"])}
    for k, cert in enumerate(certs[:-1]):
        for s in (cert.get("nc") or {}).get("permitted", []) + \
                (cert.get("nc") or {}).get("excluded", []):
            if s[0] != "dir":
                continue
            for below in certs[k + 1:]:
                top = below["subject"][:len(s[1])]
                pairs = [(a, b) for rb, rt in zip(s[1], top)
                         for a, b in zip(rb["attrs"], rt["attrs"])]
                if (len(top) == len(s[1]) and all(a[0] == b[0] for a, b in pairs)
                        and all(folded(a[1]) == folded(b[1]) for a, b in pairs)
                        and any(a[1] != b[1] and b[1] == folded(b[1]) and a[1] not in written
                                and any(c in a[1] for c in C_SPACE[1:]) for a, b in pairs)):
                    return True
    return False


def not_der_forms(rdns):
    """The encodings DER does not allow in a name shape: each value's form,
    "empty-rdn" for an RDN of no attribute."""
    return {a[3] for rdn in rdns for a in rdn["attrs"] if len(a) > 3} | \
        ({"empty-rdn"} if any(not rdn["attrs"] for rdn in rdns) else set())


def not_der_types(rdns):
    return {a[2] for rdn in rdns for a in rdn["attrs"] if len(a) > 3}


def alt_dir_names(case):
    return [n[1] for n in case["certs"][-1].get("san", []) if n[0] == "dir"]


def not_der_anywhere(case):
    names = [c["subject"] for c in case["certs"]] + alt_dir_names(case) + bases(case, "dir")
    return set().union(*[not_der_forms(n) for n in names])


def plain_of(rdns):
    """The name as DER writes it: its forms dropped, empty RDNs gone."""
    return [{"attrs": [a[:2] for a in rdn["attrs"]]} for rdn in rdns if rdn["attrs"]]


def not_der_under_its_subtree(case):
    """A subject not in DER under a directory subtree above it holding it as
    DER writes it (the value's type aside), or a base not in DER over a
    subject that, so written, it holds."""
    certs = case["certs"]
    for k, cert in enumerate(certs[1:], start=1):
        above = bases({"certs": certs[:k] + [cert]}, "dir")
        for b in above:
            top = plain_of(cert["subject"])[:len(plain_of(b))]
            if not_der_forms(cert["subject"]) and not not_der_forms(b) and plain_of(b) == top:
                return True
            if not_der_forms(b) and not not_der_forms(cert["subject"]) and \
                    plain_of(b) == plain_of(cert["subject"])[:len(plain_of(b))]:
                return True
    return False


# What must come up among the cases: name, test of one case.
DRAWN = [
    ("leaf E= with a NUL at its end",
     lambda case: any(map(nul_at_end, values(case["certs"][-1], [EMAIL_ADDRESS])))),
    ("leaf E= with a NUL inside",
     lambda case: any(map(nul_inside, values(case["certs"][-1], [EMAIL_ADDRESS])))),
    ("leaf O or OU with a NUL at its end",
     lambda case: any(map(nul_at_end, values(case["certs"][-1],
                                             [ORGANIZATION, ORGANIZATIONAL_UNIT])))),
    ("leaf O or OU with a NUL inside",
     lambda case: any(map(nul_inside, values(case["certs"][-1],
                                             [ORGANIZATION, ORGANIZATIONAL_UNIT])))),
    ("intermediate's O or OU with a NUL",
     lambda case: any("\0" in v for c in case["certs"][1:-1]
                      for v in values(c, [ORGANIZATION, ORGANIZATIONAL_UNIT]))),
    ("common name with a NUL at its end",
     lambda case: any(nul_at_end(v) for c in case["certs"] for v in values(c, [COMMON_NAME]))),
    # (up to a common name: the subtrees drawn with the other constraints hold
    # O and OU at most)
    ("directory subtree holding a subject up to its common name written without its NUL",
     lambda case: any(b == without_nul(c["subject"][:len(b)]) != c["subject"][:len(b)]
                      and values({"subject": b}, [COMMON_NAME])
                      for k, c in enumerate(case["certs"][1:], start=1)
                      for b in bases({"certs": case["certs"][:k] + [c]}, "dir"))),
    ("a value with two NULs at its end",
     lambda case: any(v.endswith("\0\0") for c in case["certs"]
                      for v in values(c, [EMAIL_ADDRESS, ORGANIZATION, ORGANIZATIONAL_UNIT,
                                          COMMON_NAME]))),
    ("mail base holding a NUL", lambda case: any("\0" in b for b in bases(case, "mail"))),
    ("directory value with a VT", lambda case: any(has_space(c, "\v") for c in case["certs"])),
    ("directory value with a FF", lambda case: any(has_space(c, "\f") for c in case["certs"])),
    ("directory value with a TAB, LF or CR",
     lambda case: any(has_space(c, "\t\n\r") for c in case["certs"])),
    ("directory base with a VT", lambda case: any(has_space(b, "\v") for b in dir_bases(case))),
    ("directory base with a FF", lambda case: any(has_space(b, "\f") for b in dir_bases(case))),
    ("BMPString value", lambda case: any("bmp" in string_types(c) for c in case["certs"])),
    ("UniversalString value",
     lambda case: any("universal" in string_types(c) for c in case["certs"])),
    ("BMPString base", lambda case: any("bmp" in string_types(b) for b in dir_bases(case))),
    ("UniversalString base",
     lambda case: any("universal" in string_types(b) for b in dir_bases(case))),
    ("UniversalString value under a directory subtree",
     lambda case: bool(bases(case, "dir")) and "universal" in string_types(case["certs"][-1])),
    ("directory value with white space inside",
     lambda case: any(spaced_inside(v) for c in case["certs"] for v in dir_values(c["subject"]))),
    ("directory base with white space inside",
     lambda case: any(spaced_inside(v) for b in bases(case, "dir") for v in dir_values(b))),
    ("spaced directory base over a plain value", spaced_base_over_plain),
    ("leaf subject not in DER", lambda case: bool(not_der_forms(case["certs"][-1]["subject"]))),
    ("intermediate's subject not in DER",
     lambda case: any(not_der_forms(c["subject"]) for c in case["certs"][1:-1])),
    ("directory alternative name not in DER",
     lambda case: any(not_der_forms(n) for n in alt_dir_names(case))),
    ("directory base not in DER", lambda case: any(not_der_forms(b) for b in bases(case, "dir"))),
    ("a name not in DER under a subtree holding it in DER, or over one",
     not_der_under_its_subtree),
    ("leaf subject with a value holding a tag number of 31 and above",
     lambda case: bool(tagged_values(case["certs"][-1]["subject"]))),
    ("intermediate's subject with such a value",
     lambda case: any(tagged_values(c["subject"]) for c in case["certs"][1:-1])),
    ("such a value under a directory subtree holding it", tagged_under_its_subtree),
    ("such a value under a directory subtree holding another",
     lambda case: any(tagged_values(b) and not tagged_under_its_subtree(case)
                      for b in bases(case, "dir"))),
] + [
    ("a value holding the tag " + value, lambda case, value=value: any(
        value in tagged_values(c["subject"]) for c in case["certs"]))
    for value in TAGGED_VALUES
] + [
    ("a name not in DER: " + form, lambda case, form=form: form in not_der_anywhere(case))
    for form in ("constructed", "nested", "empty-segment", "mixed", "indefinite", "long-length",
                 "empty-rdn")
] + [
    ("a value not in DER written as type " + kind,
     lambda case, kind=kind: any(kind in not_der_types(c["subject"]) for c in case["certs"]))
    for kind in ("utf8", "printable", "teletex", "ia5", "bmp", "universal")
] + [
    ("mail base without a local part", lambda case: any(b.startswith("@")
                                                        for b in bases(case, "mail"))),
    ("DNS base with an empty label", lambda case: any(map(empty_label, bases(case, "dns")))),
    ("DNS base with a blank", lambda case: any(" " in b for b in bases(case, "dns"))),
    ("URI base with an empty label", lambda case: any(map(empty_label, bases(case, "uri")))),
    ("URI base with a blank", lambda case: any(" " in b for b in bases(case, "uri"))),
]


class Drawn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cases = [make_case("84", n) for n in range(CASES)]

    def test_every_edge_is_drawn(self):
        for name, holds in DRAWN:
            with self.subTest(name):
                self.assertTrue(any(holds(case) for case in self.cases), name)

    def test_no_mail_address_is_written_in_another_type(self):
        # openssl reads a subject's E= only as an IA5String (any other type is
        # bad syntax under any constraint): the types are drawn elsewhere.
        for case in self.cases:
            for cert in case["certs"]:
                for rdn in cert["subject"]:
                    for a in rdn["attrs"]:
                        self.assertFalse(a[0] == EMAIL_ADDRESS and len(a) > 2,
                                         (case["number"], cert["role"], a))

    def test_no_common_name_has_a_nul_inside(self):
        # openssl refuses a leaf's common name with a NUL inside under any
        # constraint at all (it reads the name as a host name): no rule of
        # the check explains that, so none is drawn.
        for case in self.cases:
            for cert in case["certs"]:
                for cn in values(cert, [COMMON_NAME]):
                    self.assertFalse(nul_inside(cn), (case["number"], cert["role"], cn))


if __name__ == "__main__":
    unittest.main(verbosity=1)
