#!/usr/bin/env python3
"""Inverts one byte of a file in place (a signed file made tampered).

    tools/flip-byte.py FILE [OFFSET]   (OFFSET 0x600 by default: inside the
                                        code section of the small test programs)
"""
import sys

path = sys.argv[1]
offset = int(sys.argv[2], 0) if len(sys.argv) > 2 else 0x600
data = bytearray(open(path, 'rb').read())
data[offset] ^= 0xFF
open(path, 'wb').write(data)
