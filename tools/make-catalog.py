#!/usr/bin/env python3
"""Writes an unsigned catalog file that lists programs as its members.

    make-catalog.py [--sha256] OUT.cat MEMBER.exe [MEMBER.exe ...]

A catalog is a PKCS #7 SignedData whose content is a certificate trust list
(szOID_CTL) of usage szOID_CATALOG_LIST. Each member is one trusted subject:
its tag (the upper-case hexadecimal of the program's Authenticode image hash,
SHA-1 or with --sha256 SHA-256, as UTF-16LE text with its terminator) and
three attributes: the file
name, the member information (the PE subject type) and the indirect data that
carries the image hash itself. The SignedData has no signer: osslsigncode
signs the file afterwards. The DER is written by hand so that nothing but
Python's standard library is needed.
"""
import hashlib
import os
import struct
import sys

from der_bytes import integer, oid, seq, tlv


def set_of(*parts):
    return tlv(0x31, *sorted(parts))


def bmp(text):
    return tlv(0x1E, text.encode("utf-16-be"))


def octets(data):
    return tlv(0x04, data)


NULL = b"\x05\x00"
OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_CTL = "1.3.6.1.4.1.311.10.1"
OID_CATALOG_LIST = "1.3.6.1.4.1.311.12.1.1"
OID_CATALOG_LIST_MEMBER = "1.3.6.1.4.1.311.12.1.2"
# The member form of catalogs whose tags are SHA-256 digests.
OID_CATALOG_LIST_MEMBER2 = "1.3.6.1.4.1.311.12.1.3"
OID_CAT_NAMEVALUE = "1.3.6.1.4.1.311.12.2.1"
OID_CAT_MEMBERINFO = "1.3.6.1.4.1.311.12.2.2"
OID_SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
OID_SPC_PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"
OID_SHA1 = "1.3.14.3.2.26"
OID_SHA256 = "2.16.840.1.101.3.4.2.1"
ALGORITHMS = {"sha1": OID_SHA1, "sha256": OID_SHA256}
PE_SUBJECT_GUID = "{C689AAB8-8E78-11D0-8C47-00C04FC295EE}"


def image_hash(data, algorithm="sha1"):
    """Authenticode hash of a PE file: every byte except the checksum, the
    certificate-table directory entry and the certificate table; a file
    without a table whose length is no multiple of 8 is hashed as if zero
    bytes filled it up to the next one (as Windows and osslsigncode do)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    checksum = optional + 64
    directories = optional + (96 if magic == 0x10B else 112)
    cert_entry = directories + 4 * 8
    cert_offset, cert_size = struct.unpack_from("<II", data, cert_entry)
    end = cert_offset if cert_offset and cert_size else len(data)
    h = hashlib.new(algorithm)
    h.update(data[:checksum])
    h.update(data[checksum + 4:cert_entry])
    h.update(data[cert_entry + 8:end])
    if end == len(data):
        h.update(b"\0" * (-len(data) % 8))
    return h.digest()


def member(path, algorithm):
    data = open(path, "rb").read()
    digest = image_hash(data, algorithm)
    tag = digest.hex().upper()
    obsolete = tlv(0xA0, tlv(0xA2, tlv(0x80, "<<<Obsolete>>>".encode("utf-16-be"))))
    indirect = seq(
        seq(oid(OID_SPC_PE_IMAGE_DATA), seq(tlv(0x03, b"\x00"), obsolete)),
        seq(seq(oid(ALGORITHMS[algorithm]), NULL), octets(digest)))
    name = os.path.basename(path).encode("utf-16-le") + b"\0\0"
    attributes = [
        seq(oid(OID_CAT_NAMEVALUE), set_of(seq(bmp("File"), integer(0x10010001), octets(name)))),
        seq(oid(OID_CAT_MEMBERINFO), set_of(seq(bmp(PE_SUBJECT_GUID), integer(512)))),
        seq(oid(OID_SPC_INDIRECT_DATA), set_of(indirect)),
    ]
    return seq(octets(tag.encode("utf-16-le") + b"\0\0"), set_of(*attributes))


def catalog(members, algorithm):
    ctl = seq(
        seq(oid(OID_CATALOG_LIST)),
        octets(bytes.fromhex("5b0e6f1c3a2d4e8f9a1b2c3d4e5f6071")),  # list identifier
        tlv(0x17, b"240703094640Z"),  # this update
        seq(oid(OID_CATALOG_LIST_MEMBER if algorithm == "sha1" else OID_CATALOG_LIST_MEMBER2),
            NULL),
        seq(*[member(m, algorithm) for m in members]))
    signed = seq(
        integer(1),
        set_of(),  # no digest algorithm: nobody signed it yet
        seq(oid(OID_CTL), tlv(0xA0, ctl)),
        set_of())  # no signer
    return seq(oid(OID_SIGNED_DATA), tlv(0xA0, signed))


def main():
    args = sys.argv[1:]
    algorithm = "sha1"
    if args and args[0] == "--sha256":
        algorithm = "sha256"
        args = args[1:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    with open(args[0], "wb") as out:
        out.write(catalog(args[1:], algorithm))


if __name__ == "__main__":
    main()
