#pragma once
// Limits for XML that comes from outside (console answers, survey and rating
// responses). TinyXML descends one call per nesting level and looks up every
// new attribute in a list of those already read: unchecked, a deep answer
// overflows the stack and a long attribute list takes time growing with the
// square of its length. The guard walks the bytes the way TinyXML tokenises
// them, without building anything and without recursion, and refuses an
// input before TinyXML sees it. Pure code: no Windows headers.

#include <cstddef>

namespace TRVUtilities {

// Nesting levels of elements (the root element is level 1). Every document
// of the system needs four at most.
constexpr std::size_t kMaxXmlDepth = 64;
// Attributes of one element. Every element of the system carries five at most.
constexpr std::size_t kMaxXmlAttributes = 64;

enum class XmlGuardResult {
    Fine,
    TooDeep,            // more nesting levels than allowed
    TooManyAttributes,  // an element with more attributes than allowed
    BrokenSequence,     // a multi-byte lead byte without its continuation bytes, or a
                        // byte-order mark or non-character (EF BB BF, EF BF BE, EF BF BF)
                        // after the start
};

// What TinyXML would build from text (read up to size or its first zero
// byte): the deepest nesting and the most attributes on one element, never
// below what TinyXML reaches, also for input it refuses half-way.
struct XmlShape {
    std::size_t depth = 0;
    std::size_t attributes = 0;
    bool brokenSequence = false;
};
XmlShape MeasureTinyXmlShape(const char* text, std::size_t size);

// The shape against the limits.
XmlGuardResult CheckTinyXmlInput(const char* text, std::size_t size,
                                 std::size_t maxDepth = kMaxXmlDepth,
                                 std::size_t maxAttributes = kMaxXmlAttributes);

// A code point XML allows in a document (Char: tab, line feed, carriage
// return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF).
bool IsXmlChar(unsigned long codePoint);

}  // namespace TRVUtilities
