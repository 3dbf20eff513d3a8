#pragma once
// Reading DER one element at a time, bounds-checked: the parts of signatures
// and catalogs this module reads without the platform's decoders.

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace VostrelUtil::detail {

// A definite length at q (up to four length bytes), its content within end.
// false (q unchanged) for an indefinite length or one running past end.
inline bool ReadLength(const BYTE*& q, const BYTE* end, size_t& length) {
    if (q >= end) return false;
    const BYTE* r = q + 1;
    size_t len = *q;
    if (len & 0x80) {
        const size_t octets = len & 0x7F;
        if (octets == 0 || octets > 4 || static_cast<size_t>(end - r) < octets) return false;
        len = 0;
        for (size_t i = 0; i < octets; ++i) len = (len << 8) | *r++;
    }
    if (static_cast<size_t>(end - r) < len) return false;
    q = r;
    length = len;
    return true;
}

// One DER element at p: tag, content and where the next one starts. Only
// one-byte tags and definite lengths of up to four length bytes; false (p
// unchanged) for anything else or an element running past end.
inline bool ReadElement(const BYTE*& p, const BYTE* end, BYTE& tag, const BYTE*& content,
                        size_t& length) {
    if (end - p < 2) return false;
    const BYTE* q = p + 1;
    size_t len = 0;
    if (!ReadLength(q, end, len)) return false;
    tag = p[0];
    content = q;
    length = len;
    p = q + len;
    return true;
}

// The largest tag number read: openssl reads none above it (its int), so a
// larger one would make a name this module reads and openssl cannot.
constexpr uint32_t kLargestTagNumber = 0x7FFFFFFF;

// ReadElement, held to DER's own rules for the element's header. A tag
// number of 31 and above follows the first octet in base 128 in its fewest
// octets (no leading 0x80), up to kLargestTagNumber; the multi-octet form of
// a number below 31 is refused, and so is a length not in its fewest bytes.
// An element a decoder would read the same in another encoding is refused,
// since two readers that mend it differently read two things. tag is the
// first identifier octet (for a number of 31 and above, its class and form
// with 0x1F).
inline bool ReadDerElement(const BYTE*& p, const BYTE* end, BYTE& tag, const BYTE*& content,
                           size_t& length) {
    if (p >= end) return false;
    const BYTE* q = p + 1;
    if ((p[0] & 0x1F) == 0x1F) {
        uint32_t number = 0;
        for (bool first = true;; first = false) {
            if (q >= end) return false;
            const BYTE octet = *q++;
            if (first && octet == 0x80) return false;
            if (number > (kLargestTagNumber >> 7)) return false;
            number = (number << 7) | (octet & 0x7F);
            if (!(octet & 0x80)) break;
        }
        if (number < 0x1F) return false;
    }
    const BYTE* lengthStart = q;
    size_t len = 0;
    if (!ReadLength(q, end, len)) return false;
    size_t lengthOctets = 1;
    if (len >= 0x80) {
        for (size_t rest = len; rest > 0; rest >>= 8) ++lengthOctets;
    }
    if (static_cast<size_t>(q - lengthStart) != lengthOctets) return false;
    tag = p[0];
    content = q;
    length = len;
    p = q + len;
    return true;
}

}  // namespace VostrelUtil::detail
