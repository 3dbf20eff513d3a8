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

The parts live in tools/trust_diff/, one concern each, as a verifier's test
generators live apart from the verifier: shapes (what a case is), generator
(drawing cases), der (writing their certificates), openssl_question (asking
openssl about a chain), rules (ALLOWANCES, READ_APART and the judge, which
the judgement test imports) and runner (signing, the product's verdicts under
Wine, the counts).
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from trust_diff.runner import main  # noqa: E402

if __name__ == "__main__":
    main()
