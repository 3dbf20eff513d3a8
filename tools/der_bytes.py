"""The few DER pieces the fixture and check scripts write and read by hand,
so that nothing but Python's standard library is needed: lengths, elements,
object identifiers and integers, and the header of an element read back."""


def length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def tlv(tag, *parts):
    content = b"".join(parts)
    return bytes([tag]) + length(len(content)) + content


def seq(*parts):
    return tlv(0x30, *parts)


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytes([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, body)


def integer(value):
    return tlv(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def header(der, at):
    """Tag, start of content and content length of the element at `at`;
    ValueError where the bytes end before it does."""
    if at + 2 > len(der):
        raise ValueError("truncated")
    n = der[at + 1]
    start = at + 2
    if n & 0x80:
        count = n & 0x7F
        if count == 0 or start + count > len(der):
            raise ValueError("truncated")
        n = int.from_bytes(der[start:start + count], "big")
        start += count
    if start + n > len(der):
        raise ValueError("truncated")
    return der[at], start, n
