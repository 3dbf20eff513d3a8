#include "TRVUtilities/XmlGuard.h"

#include <cstring>

namespace TRVUtilities {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// TinyXML's own character classes ("C" locale; every byte from 127 up
// counts as a letter).
bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLetter(unsigned char c) {
    return c >= 127 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsNameByte(unsigned char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':';
}
bool IsContinuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}
// Bytes TinyXML takes as one character in UTF-8 mode.
std::size_t SequenceLength(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// One pass over the bytes in the order TinyXML reads them. A position where
// TinyXML gives up ends the walk: nothing after it is built.
class Walker {
public:
    Walker(const unsigned char* text, std::size_t end) : p_(text), end_(end) {}

    XmlShape Walk() {
        XmlShape shape;
        shape.brokenSequence = !SequencesWhole();
        std::size_t at = StartsWith(0, "\xEF\xBB\xBF", false) ? 3 : 0;
        std::size_t depth = 0;
        for (;;) {
            at = SkipSpace(at);
            if (at >= end_) break;
            if (p_[at] != '<') {
                // Text: only inside an element; at the top TinyXML stops.
                if (depth == 0) break;
                at = TextUpTo(at, "<");
                if (at == kNone) break;
            }
            if (depth > 0 && StartsWith(at, "</", false)) {
                // An end tag closes the open element or ends the parse.
                --depth;
                at = Find(at, ">");
                if (at == kNone) break;
                ++at;
                continue;
            }
            if (StartsWith(at, "<?xml", true)) {
                at = Declaration(at + 5);
            } else if (StartsWith(at, "<!--", false)) {
                at = After(at + 4, "-->");
            } else if (StartsWith(at, "<![CDATA[", false)) {
                at = After(at + 9, "]]>");
            } else if (at + 1 < end_ && (IsLetter(p_[at + 1]) || p_[at + 1] == '_')) {
                ++depth;
                if (depth > shape.depth) shape.depth = depth;
                bool closed = false;
                at = StartTag(at + 1, shape, closed);
                if (closed) --depth;
            } else {
                // Anything else TinyXML keeps as an unknown node up to '>'.
                at = After(at + 1, ">");
            }
            if (at == kNone) break;
        }
        return shape;
    }

private:
    bool SequencesWhole() const {
        for (std::size_t i = 0; i < end_;) {
            if (p_[i] == 0xEF && i + 2 < end_ &&
                ((p_[i + 1] == 0xBB && p_[i + 2] == 0xBF && i > 0) ||
                 (p_[i + 1] == 0xBF && (p_[i + 2] == 0xBE || p_[i + 2] == 0xBF))))
                return false;
            const std::size_t n = SequenceLength(p_[i]);
            if (i + n > end_) return false;
            for (std::size_t k = 1; k < n; ++k)
                if (!IsContinuation(p_[i + k])) return false;
            i += n;
        }
        return true;
    }

    bool StartsWith(std::size_t at, const char* literal, bool ignoreCase) const {
        const std::size_t n = std::strlen(literal);
        if (at + n > end_) return false;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char a = p_[at + i], b = static_cast<unsigned char>(literal[i]);
            if (ignoreCase) {
                if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
                if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
            }
            if (a != b) return false;
        }
        return true;
    }

    std::size_t SkipSpace(std::size_t at) const {
        while (at < end_ && IsSpace(p_[at])) ++at;
        return at;
    }

    // Position of the literal at or after at; kNone when absent.
    std::size_t Find(std::size_t at, const char* literal) const {
        for (; at < end_; ++at)
            if (StartsWith(at, literal, false)) return at;
        return kNone;
    }

    // Just past the literal; kNone when absent.
    std::size_t After(std::size_t at, const char* literal) const {
        const std::size_t found = Find(at, literal);
        return found == kNone ? kNone : found + std::strlen(literal);
    }

    // Text read up to the terminator, where TinyXML resolves references:
    // "&#" takes everything up to the next ';' when the characters just
    // before it are digits back to a '#' (an 'x' for "&#x"), and that span
    // may cover quotes and tags. kNone where TinyXML gives up.
    std::size_t TextUpTo(std::size_t at, const char* terminator) const {
        while (at < end_) {
            if (StartsWith(at, terminator, false)) return at;
            if (p_[at] == '&' && at + 2 < end_ && p_[at + 1] == '#') {
                at = Reference(at);
                if (at == kNone) return kNone;
                continue;
            }
            ++at;
        }
        return kNone;
    }

    std::size_t Reference(std::size_t at) const {
        const bool hex = p_[at + 2] == 'x';
        if (hex && at + 3 >= end_) return kNone;
        const std::size_t semicolon = Find(at + (hex ? 3 : 2), ";");
        if (semicolon == kNone) return kNone;
        for (std::size_t k = semicolon - 1; p_[k] != (hex ? 'x' : '#'); --k) {
            const unsigned char c = p_[k];
            const bool digit = (c >= '0' && c <= '9') ||
                               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!digit) return kNone;
        }
        return semicolon + 1;
    }

    // name = value, the value quoted or bare; kNone where TinyXML refuses it.
    std::size_t Attribute(std::size_t at) const {
        at = SkipSpace(at);
        if (at >= end_ || !(IsLetter(p_[at]) || p_[at] == '_')) return kNone;
        while (at < end_ && IsNameByte(p_[at])) ++at;
        at = SkipSpace(at);
        if (at >= end_ || p_[at] != '=') return kNone;
        at = SkipSpace(at + 1);
        if (at >= end_) return kNone;
        const unsigned char quote = p_[at];
        if (quote == '"' || quote == '\'') {
            const char closing[2] = {static_cast<char>(quote), 0};
            at = TextUpTo(at + 1, closing);
            return at == kNone || at + 1 >= end_ ? kNone : at + 1;
        }
        while (at < end_ && !IsSpace(p_[at]) && p_[at] != '/' && p_[at] != '>') {
            if (p_[at] == '"' || p_[at] == '\'') return kNone;
            ++at;
        }
        return at;
    }

    // From the element name to the end of its start tag; closed when the tag
    // ends with "/>". kNone where TinyXML gives up.
    std::size_t StartTag(std::size_t at, XmlShape& shape, bool& closed) const {
        while (at < end_ && IsNameByte(p_[at])) ++at;
        std::size_t attributes = 0;
        for (;;) {
            at = SkipSpace(at);
            if (at >= end_) return kNone;
            if (p_[at] == '/') {
                if (at + 1 >= end_ || p_[at + 1] != '>') return kNone;
                closed = true;
                return at + 2;
            }
            if (p_[at] == '>') return at + 1;
            at = Attribute(at);
            if (at == kNone || at >= end_) return kNone;
            if (++attributes > shape.attributes) shape.attributes = attributes;
        }
    }

    // "<?xml" read: version, encoding and standalone as attributes, anything
    // else skipped word by word, up to '>'.
    std::size_t Declaration(std::size_t at) const {
        for (;;) {
            if (at >= end_) return kNone;
            if (p_[at] == '>') return at + 1;
            at = SkipSpace(at);
            if (at >= end_) return kNone;
            if (StartsWith(at, "version", true) || StartsWith(at, "encoding", true) ||
                StartsWith(at, "standalone", true)) {
                at = Attribute(at);
                if (at == kNone) return kNone;
            } else {
                while (at < end_ && p_[at] != '>' && !IsSpace(p_[at])) ++at;
            }
        }
    }

    const unsigned char* p_;
    std::size_t end_;
};

}  // namespace

XmlShape MeasureTinyXmlShape(const char* text, std::size_t size) {
    if (!text) return XmlShape();
    // TinyXML reads up to the first zero byte.
    const void* zero = std::memchr(text, 0, size);
    const std::size_t end = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                                 : size;
    return Walker(reinterpret_cast<const unsigned char*>(text), end).Walk();
}

XmlGuardResult CheckTinyXmlInput(const char* text, std::size_t size, std::size_t maxDepth,
                                 std::size_t maxAttributes) {
    const XmlShape shape = MeasureTinyXmlShape(text, size);
    if (shape.brokenSequence) return XmlGuardResult::BrokenSequence;
    if (shape.depth > maxDepth) return XmlGuardResult::TooDeep;
    if (shape.attributes > maxAttributes) return XmlGuardResult::TooManyAttributes;
    return XmlGuardResult::Fine;
}

bool IsXmlChar(unsigned long codePoint) {
    return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD ||
           (codePoint >= 0x20 && codePoint <= 0xD7FF) ||
           (codePoint >= 0xE000 && codePoint <= 0xFFFD) ||
           (codePoint >= 0x10000 && codePoint <= 0x10FFFF);
}

}  // namespace TRVUtilities
