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

from trust_diff.generator import make_case  # noqa: E402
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


def dir_bases(case):
    return [{"subject": b} for b in bases(case, "dir")]


# White space as the C locale reads it, beyond the blank.
OTHER_WHITE_SPACE = "\t\n\v\f\r"


def has_space(cert, chars):
    return any(c in v for v in values(cert, [ORGANIZATION, ORGANIZATIONAL_UNIT, COMMON_NAME])
               for c in chars)


def empty_label(base):
    return ".." in base or base == "."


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
