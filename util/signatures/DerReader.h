#pragma once
// Reading DER one element at a time, bounds-checked: the parts of signatures
// and catalogs this module reads without the platform's decoders.

#include <windows.h>

#include <cstddef>

namespace VostrelUtil::detail {

// One DER element at p: tag, content and where the next one starts. Only
// one-byte tags and definite lengths of up to four length bytes; false (p
// unchanged) for anything else or an element running past end.
inline bool ReadElement(const BYTE*& p, const BYTE* end, BYTE& tag, const BYTE*& content,
                        size_t& length) {
    if (end - p < 2) return false;
    BYTE t = p[0];
    size_t len = p[1];
    const BYTE* q = p + 2;
    if (len & 0x80) {
        size_t octets = len & 0x7F;
        if (octets == 0 || octets > 4 || static_cast<size_t>(end - q) < octets) return false;
        len = 0;
        for (size_t i = 0; i < octets; ++i) len = (len << 8) | *q++;
    }
    if (static_cast<size_t>(end - q) < len) return false;
    tag = t;
    content = q;
    length = len;
    p = q + len;
    return true;
}

// ReadElement, held to DER's own rules for the element's header: a tag of
// one byte (none of the multi-byte form) and a length in the fewest bytes.
// An element a decoder would read the same in another encoding is refused,
// since two readers that mend it differently read two things.
inline bool ReadDerElement(const BYTE*& p, const BYTE* end, BYTE& tag, const BYTE*& content,
                           size_t& length) {
    const BYTE* q = p;
    if (!ReadElement(q, end, tag, content, length) || (tag & 0x1F) == 0x1F) return false;
    size_t header = 2;  // the tag and a short length
    if (length >= 0x80) {
        for (size_t rest = length; rest > 0; rest >>= 8) ++header;
    }
    if (static_cast<size_t>(content - p) != header) return false;
    p = q;
    return true;
}

}  // namespace VostrelUtil::detail
