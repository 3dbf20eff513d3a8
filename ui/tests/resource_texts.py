#!/usr/bin/env python3
"""Reads every text of every resource script of the source tree (string
tables, dialog captions and controls, menus) and fails on a text a user would
read as a misprint: the word for signature written 著名 ("famous") in place of
署名, or a sentence closed by two end marks ("か。?").

Usage: resource_texts.py <source root>
"""

import pathlib
import re
import sys

MISPRINTS = [
    (re.compile("著名"), "著名 where 署名 (signature) is meant"),
    (re.compile("[。？?！!][。？?！!]"), "two end marks in a row"),
]

SKIPPED_FOLDERS = {"build", ".deps", ".git"}


def texts_of(script):
    """The string literals of a resource script with their line numbers,
    comments and preprocessor lines left out; "" inside a literal is one
    quote, as the resource compiler reads it."""
    found = []
    line = 1
    i = 0
    at_line_start = True
    n = len(script)
    while i < n:
        c = script[i]
        if c == "\n":
            line += 1
            at_line_start = True
            i += 1
            continue
        if at_line_start and c in " \t":
            i += 1
            continue
        if at_line_start and c == "#":
            # #include "resource.h", #pragma ...: not a text.
            end = script.find("\n", i)
            i = n if end < 0 else end
            continue
        at_line_start = False
        if script.startswith("//", i):
            end = script.find("\n", i)
            i = n if end < 0 else end
            continue
        if script.startswith("/*", i):
            end = script.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += script.count("\n", i, end)
            i = end
            continue
        if c == '"':
            start_line = line
            text = []
            i += 1
            while i < n:
                if script[i] == '"':
                    if script.startswith('""', i):
                        text.append('"')
                        i += 2
                        continue
                    i += 1
                    break
                if script[i] == "\n":
                    line += 1
                text.append(script[i])
                i += 1
            found.append((start_line, "".join(text)))
            continue
        i += 1
    return found


def misprints_of(texts):
    return [(line, text, why) for line, text in texts for pattern, why in MISPRINTS if pattern.search(text)]


def check_self():
    # The checker must see what it is for, or its silence means nothing.
    sample = '\n'.join([
        '#include "著名.h"',
        '// 著名 in a comment is no text',
        'STRINGTABLE',
        'BEGIN',
        '    1 "本電子著名有効"',
        '    2 "招待を受け付けますか。?"',
        '    3 " アカウント""%s""への招待を受け付けますか？"',
        '    4 "http://example.test/a"',
        'END',
    ])
    texts = texts_of(sample)
    assert [t for _, t in texts] == ["本電子著名有効", "招待を受け付けますか。?",
                                      ' アカウント"%s"への招待を受け付けますか？',
                                      "http://example.test/a"], texts
    assert [(line, why) for line, _, why in misprints_of(texts)] == [
        (5, MISPRINTS[0][1]), (6, MISPRINTS[1][1])], misprints_of(texts)


def main():
    root = pathlib.Path(sys.argv[1])
    check_self()
    scripts = sorted(p for p in root.rglob("*.rc")
                     if not SKIPPED_FOLDERS.intersection(p.relative_to(root).parts))
    # Every program with a window of its own has its texts in one of these.
    programs = {"VostrelUI.rc", "VostrelTessikControl.rc", "VostrelUpdater.rc", "TarvoAssistant.rc"}
    missing = programs - {p.name for p in scripts}
    if missing:
        print("resource scripts not found:", ", ".join(sorted(missing)))
        return 1
    failures = 0
    for path in scripts:
        texts = texts_of(path.read_text(encoding="utf-8-sig"))
        if path.name in programs and not any(t.strip() for _, t in texts):
            print(f"{path.relative_to(root)}: no texts read")
            failures += 1
        for line, text, why in misprints_of(texts):
            print(f"{path.relative_to(root)}:{line}: {why}: \"{text}\"")
            failures += 1
        print(f"{path.relative_to(root)}: {len(texts)} texts read")
    print("misprints:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
