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
    return [v for rdn in cert["subject"] for oid, v in rdn["attrs"] if oid in oids]


def nul_at_end(text):
    return text.endswith("\0")


def nul_inside(text):
    return "\0" in text.rstrip("\0")


def bases(case, form):
    return [s[1] for c in case["certs"][:-1] if c.get("nc")
            for s in c["nc"]["permitted"] + c["nc"]["excluded"] if s[0] == form]


def without_nul(rdns):
    return [{"attrs": [[oid, v.replace("\0", "")] for oid, v in rdn["attrs"]]} for rdn in rdns]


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
