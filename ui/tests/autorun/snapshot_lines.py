#!/usr/bin/env python3
"""Reads a snapshot file the way another program would, for the list's tests.

Usage: snapshot_lines.py SNAPSHOT RESULT

Decodes SNAPSHOT as UTF-16 little-endian text and writes RESULT as UTF-8:
"bom 1" or "bom 0", "bare-lf N" (line feeds without a carriage return before
them), then each line of the text split at CR LF, one per line.
"""
import os
import sys


def main():
    snapshot, result = sys.argv[1], sys.argv[2]
    raw = open(snapshot, "rb").read()
    bom = raw.startswith(b"\xff\xfe")
    text = raw[2:].decode("utf-16-le") if bom else raw.decode("utf-16-le", errors="replace")
    bare = sum(1 for i, c in enumerate(text) if c == "\n" and (i == 0 or text[i - 1] != "\r"))
    lines = text.split("\r\n")
    body = "\n".join([f"bom {int(bom)}", f"bare-lf {bare}"] + lines)
    # Written aside and renamed, so the test never reads half a result.
    with open(result + ".part", "w", encoding="utf-8", newline="\n") as out:
        out.write(body)
    os.replace(result + ".part", result)


if __name__ == "__main__":
    main()
