#!/usr/bin/env python3
"""Reads a report upload as the report server would: the multipart body the
stand-in received (argv[1]) holds one gzip file; its XML's Record elements
are written to argv[2], one line each, tab-separated and UTF-8:
key, type, rating, user name, command line ("-" for an absent attribute)."""
import gzip
import sys
import xml.etree.ElementTree as ET

body = open(sys.argv[1], "rb").read()
start = body.index(b"\r\n\r\n") + 4
end = body.rindex(b"\r\n--")
root = ET.fromstring(gzip.decompress(body[start:end]))
lines = []
for record in root.iter("Record"):
    command = record.find("CommandLine")
    lines.append("\t".join([
        record.get("key", "-"), record.get("type", "-"), record.get("rating", "-"),
        record.get("user_name", "-"),
        command.get("value", "-") if command is not None else "-"]))
with open(sys.argv[2], "w", encoding="utf-8") as out:
    out.write(root.tag + "\n" + "\n".join(lines) + "\n")
