"""The openssl question: `openssl verify -policy_check -policy 2.5.29.32.0`
about a chain, called as the role fixtures call it (the root as CA file, the
intermediates untrusted, OpenSSL's default purpose)."""

import os
import re
import shutil
import subprocess
import tempfile

from .der import issue_chain
from .shapes import ANY_POLICY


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

