"""The runner: makes each batch's cases (certificates, a program signed with
osslsigncode, openssl's verdict), has trust_diff_checker.exe give the
product's verdicts under Wine, judges them and prints the counts."""

import argparse
import concurrent.futures
import fcntl
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from cryptography.hazmat.primitives import serialization
from cryptography.x509.oid import ExtendedKeyUsageOID

from .der import build_cert, issue_chain, load_keys, pem, write_root_only
from .generator import make_case
from .openssl_question import Reissuer, ask_openssl, openssl_verdict
from .rules import ALLOWANCES, judge
from .shapes import dir_name

SIGNING_TIME = 1600000000  # 2020-09-13, inside every certificate's dates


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
        values = [a[1] for rdn in c["subject"] for a in rdn["attrs"]]
        if any("\0" in v or "@" in v for v in values):
            # A value with a NUL of its own, or an E=: the subject is part of it.
            bits.append("subject%s" % values)
        parts.append(" ".join(map(str, bits)))
    if case.get("stamp"):
        parts.append("stamped by an authority under %s, %s disallowed (%s), signer %s"
                     % (case["tsa_issuer"], case["disallow"], case["store"],
                        "expired" if case["certs"][-1].get("expired") else "in its dates"))
    return " | ".join(parts)


def main():
    ap = argparse.ArgumentParser(
        description="Generated differential check of the file-signature trust decision.")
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
    # Made beside its place and moved there whole (tools/make-prefix.sh): a
    # run cut off while wineboot copies the system files leaves no prefix
    # that later runs would take as made.
    if not os.path.exists(os.path.join(args.prefix, ".prefix-made")):
        env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                   WINEARCH="win64")
        env.pop("WINEPREFIX", None)
        tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        # Its own waits have deadlines; past ours it is asked to end (SIGTERM
        # ends what it started), never killed outright.
        making = subprocess.Popen([os.path.join(tools, "make-prefix.sh"), args.prefix], env=env,
                                  stdin=subprocess.DEVNULL)
        try:
            status = making.wait(timeout=1800)
        except subprocess.TimeoutExpired:
            making.terminate()
            try:
                making.wait(timeout=60)
            except subprocess.TimeoutExpired:
                pass
            status = None
        if status != 0:
            raise SystemExit("trust-diff: the prefix %s was not made" % args.prefix)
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
