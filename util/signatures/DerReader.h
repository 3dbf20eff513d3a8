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

}  // namespace VostrelUtil::detail
