#!/usr/bin/env python3
"""Reads the rating report of a two-entry survey with Python's own XML parser.

Usage: zpr_report_tree.py WINE_RUN BIN_DIR

Runs util_helper_zpr_report_sample.exe under Wine on a fresh folder, then
parses report.xml with expat (xml.dom.minidom) and compares the whole tree:
element order, names as the receiving service spells them, attributes in
order, CDATA sections and one tab of indentation per level.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import xml.dom.minidom as minidom

DETAILS = ["Version", "Description", "Copyright", "Comments", "CompanyName",
           "InternalName", "Tradmarks", "OriginalFileName", "ProductName",
           "ProductVersion"]
# The English version strings of utilities_helper_versioned.exe
# (common/utilities/tests/helpers/versioned.rc).
VERSIONED = ["3.1.4.1", "Vostrel version fixture", "Copyright (C) Kelmar Verozaru",
             "English strings", "Kelmar Verozaru", "versioned",
             "Vostrel is a mark of Kelmar Verozaru", "versioned.exe", "Vostrel", "3.1"]
TIME = re.compile(r"^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$")
ANY = object()  # an attribute whose value is checked apart


def digests(path):
    data = open(path, "rb").read()
    return {n: getattr(hashlib, n)(data).hexdigest() for n in ("md5", "sha1", "sha256")}


def file_record(path, meta):
    d = digests(path)
    details = [(name, [], [("#cdata", value)] if meta else [])
               for name, value in zip(DETAILS, meta or [None] * 10)]
    return ("Record", [("md5", d["md5"]), ("sha1", d["sha1"]), ("sha256", d["sha256"])], [
        ("General", [("name", os.path.basename(path).lower()), ("path", ANY), ("size", ANY),
                     ("created", ANY), ("modified", ANY)], []),
        ("Details", [], details),
    ])


def file_child(path):
    d = digests(path)
    return ("File", [("md5", d["md5"]), ("sha1", d["sha1"]), ("sha256", d["sha256"])], [])


def tree_of(element, depth, problems):
    """(name, [(attribute, value)], children) of an element, CDATA as
    ("#cdata", text); checks the whitespace between child elements."""
    children = []
    kids = list(element.childNodes)
    elements = [k for k in kids if k.nodeType == k.ELEMENT_NODE]
    for k in kids:
        if k.nodeType == k.CDATA_SECTION_NODE:
            children.append(("#cdata", k.data))
        elif k.nodeType == k.TEXT_NODE:
            if k.data.strip():
                problems.append(f"text {k.data!r} in {element.tagName}")
        elif k.nodeType == k.ELEMENT_NODE:
            prev = k.previousSibling
            want = "\n" + "\t" * (depth + 1)
            if prev is None or prev.nodeType != prev.TEXT_NODE or prev.data != want:
                problems.append(f"indentation before {k.tagName} at depth {depth + 1}: "
                                f"{getattr(prev, 'data', None)!r}")
            children.append(tree_of(k, depth + 1, problems))
    if elements:
        last = kids[-1]
        if last.nodeType != last.TEXT_NODE or last.data != "\n" + "\t" * depth:
            problems.append(f"indentation before </{element.tagName}>")
    attributes = [(a.name, a.value) for a in
                  (element.attributes.item(i) for i in range(element.attributes.length))]
    return (element.tagName, attributes, children)


def compare(got, want, where, problems):
    if want[0] == "#cdata" or got[0] == "#cdata":
        if got != want:
            problems.append(f"{where}: {got!r} != {want!r}")
        return
    name, attributes, children = got
    if name != want[0]:
        problems.append(f"{where}: element {name} != {want[0]}")
        return
    where = f"{where}/{name}"
    if [a for a, _ in attributes] != [a for a, _ in want[1]]:
        problems.append(f"{where}: attributes {[a for a, _ in attributes]} != "
                        f"{[a for a, _ in want[1]]}")
    for (a, value), (_, expected) in zip(attributes, want[1]):
        if expected is not ANY and value != expected:
            problems.append(f"{where}@{a}: {value!r} != {expected!r}")
    if len(children) != len(want[2]):
        problems.append(f"{where}: {len(children)} children != {len(want[2])}: "
                        f"{[c[0] for c in children]}")
    for i, (g, w) in enumerate(zip(children, want[2])):
        compare(g, w, f"{where}[{i}]", problems)


def main():
    # wine-check.sh: a crash Wine reports in the sample fails the check.
    wine_check, bin_dir = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="zpr-report-") as folder:
        windows_folder = "Z:" + folder.replace("/", "\\")
        run = subprocess.run([wine_check, os.path.join(bin_dir, "util_helper_zpr_report_sample.exe"),
                              windows_folder], capture_output=True, text=True, timeout=240)
        if run.returncode != 0:
            print(f"sample exited with {run.returncode}: {run.stdout}{run.stderr}")
            return 1
        raw = open(os.path.join(folder, "report.xml"), "rb").read()
        versioned = os.path.join(bin_dir, "utilities_helper_versioned.exe")
        plain = os.path.join(folder, "plain.txt")
        problems = []

        if raw.startswith(b"\xef\xbb\xbf"):
            problems.append("byte-order mark")
        if not raw.startswith(b'<?xml version="1.0"?>\n<ZPRReport>\n\t<'):
            problems.append(f"head {raw[:40]!r}")
        raw.decode("utf-8")  # strict: raises on anything but standard UTF-8
        # The lock symbol is one four-byte sequence, not two encoded halves.
        if "\U0001F512".encode("utf-8") not in raw or b"\xed\xa0" in raw:
            problems.append("character outside the basic plane not standard UTF-8")

        document = minidom.parseString(raw)
        got = tree_of(document.documentElement, 0, problems)
        v, p = digests(versioned), digests(plain)
        want = ("ZPRReport", [], [
            # The first entry's file is described before its entry is written.
            ("FileNodes", [], [file_record(versioned, VERSIONED), file_record(plain, None)]),
            ("EntryNodes", [], [
                ("Record", [("type", "1"), ("name", "Versioned"),
                            ("value", ANY),
                            ("display", 'Versioned & "tool" <x>  \U0001F512')],
                 [file_child(versioned)]),
                ("Record", [("type", "15"), ("name", "Plain helper"), ("value", ANY)],
                 [file_child(plain)]),
            ]),
            ("VerifyNodes", [], [
                ("Record", [("md5", v["md5"]), ("sha1", v["sha1"])], []),
                ("Record", [("md5", p["md5"]), ("sha1", p["sha1"])], []),
            ]),
        ])
        compare(got, want, "", problems)

        # Values checked apart: paths as Windows sees them, times, sizes.
        files = got[2][0][2] if got[2] else []
        for record, name in zip(files, ("utilities_helper_versioned.exe", "plain.txt")):
            general = dict(record[2][0][1])
            if not general.get("path", "").lower().endswith("\\" + name):
                problems.append(f"path {general.get('path')!r}")
            for t in ("created", "modified"):
                if not TIME.match(general.get(t, "")):
                    problems.append(f"{t} {general.get(t)!r}")
            if not general.get("size"):
                problems.append("empty size")
        entries = got[2][1][2] if len(got[2]) > 1 else []
        if len(entries) == 2:
            run_value = dict(entries[0][1]).get("value", "")
            if not run_value.lower().endswith('\\utilities_helper_versioned.exe" /min'):
                problems.append(f"run command line {run_value!r}")
            bho_value = dict(entries[1][1]).get("value", "")
            if not bho_value.lower().endswith("\\plain.txt"):
                problems.append(f"indirection command line {bho_value!r}")

        for problem in problems:
            print(problem)
        if problems:
            print(raw.decode("utf-8", "replace"))
            return 1
        print("rating report tree as expected")
        return 0


if __name__ == "__main__":
    sys.exit(main())
