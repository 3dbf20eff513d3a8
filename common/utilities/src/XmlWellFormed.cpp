#include "TRVUtilities/XmlWellFormed.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "TRVUtilities/WireText.h"
#include "TRVUtilities/XmlGuard.h"

namespace TRVUtilities {

namespace {

enum class Encoding { Utf8, Utf16Le, Utf16Be };

std::wstring CodePointText(unsigned long codePoint) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring hex;
    do {
        hex.insert(hex.begin(), kDigits[codePoint & 0xF]);
        codePoint >>= 4;
    } while (codePoint);
    while (hex.size() < 4) hex.insert(hex.begin(), L'0');
    return L"U+" + hex;
}

unsigned long Utf16Unit(const unsigned char* b, std::size_t i, bool bigEndian) {
    return bigEndian ? (static_cast<unsigned long>(b[i]) << 8) | b[i + 1]
                     : b[i] | (static_cast<unsigned long>(b[i + 1]) << 8);
}

// One character of UTF-16 at i; false for a lone surrogate or a cut unit.
bool NextUtf16(const unsigned char* b, std::size_t n, std::size_t& i, bool bigEndian,
               unsigned long& codePoint) {
    if (n - i < 2) return false;
    const unsigned long unit = Utf16Unit(b, i, bigEndian);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (n - i < 4) return false;
        const unsigned long second = Utf16Unit(b, i + 2, bigEndian);
        if (second < 0xDC00 || second > 0xDFFF) return false;
        codePoint = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
        i += 4;
        return true;
    }
    codePoint = unit;
    i += 2;
    return true;
}

// The encoding the first bytes show, where its characters start, and
// whether a byte-order mark said so.
Encoding Detect(const unsigned char* b, std::size_t n, std::size_t& start, bool& marked) {
    marked = true;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        start = 2;
        return Encoding::Utf16Le;
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        start = 2;
        return Encoding::Utf16Be;
    }
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        start = 3;
        return Encoding::Utf8;
    }
    marked = false;
    start = 0;
    // "<?" without a mark: UTF-16 only under a declaration that names it.
    if (n >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0) return Encoding::Utf16Le;
    if (n >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?') return Encoding::Utf16Be;
    return Encoding::Utf8;
}

// The characters as UTF-8 with every CR LF and lone CR made LF; false at the
// first byte that starts no character, or no character XML allows.
bool Decode(const unsigned char* b, std::size_t n, Encoding encoding, std::size_t start,
            std::string& out, std::wstring& why) {
    out.reserve(n);
    bool afterCr = false;
    for (std::size_t i = start; i < n;) {
        const std::size_t at = i;
        unsigned long c = 0;
        const bool read = encoding == Encoding::Utf8
                              ? NextStandardUtf8(b, n, i, c)
                              : NextUtf16(b, n, i, encoding == Encoding::Utf16Be, c);
        if (!read) {
            why = std::wstring(encoding == Encoding::Utf8 ? L"invalid UTF-8" : L"invalid UTF-16") +
                  L" (byte " + std::to_wstring(at) + L")";
            return false;
        }
        if (!IsXmlChar(c)) {
            why = L"a character XML does not allow, " + CodePointText(c) + L" (byte " +
                  std::to_wstring(at) + L")";
            return false;
        }
        if (c == 0xD) {
            out += '\n';
            afterCr = true;
            continue;
        }
        if (!(c == 0xA && afterCr)) AppendUtf8CodePoint(out, c);
        afterCr = false;
    }
    return true;
}

bool IsSpace(unsigned long c) {
    return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD;
}

bool IsNameStart(unsigned long c) {
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(unsigned long c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The grammar of a document over its characters, decoded and checked
// already: valid UTF-8 without a zero byte, so 0 can stand for the end.
class Grammar {
public:
    Grammar(const std::string& text, Encoding encoding, bool marked)
        : t_(text), encoding_(encoding), marked_(marked) {}

    bool Check(std::string* rootElement, std::wstring& why) {
        if (!Document()) {
            why = fault_ + Where(faultAt_);
            return false;
        }
        if (rootElement) {
            std::string out;
            out.reserve(root_.second - root_.first);
            std::size_t from = root_.first;
            for (const Span& skipped : skipped_) {
                if (skipped.first < root_.first || skipped.second > root_.second) continue;
                out.append(t_, from, skipped.first - from);
                from = skipped.second;
            }
            out.append(t_, from, root_.second - from);
            rootElement->swap(out);
        }
        return true;
    }

private:
    using Span = std::pair<std::size_t, std::size_t>;  // bytes [first, second)

    std::size_t Width(std::size_t at) const {
        const unsigned char lead = static_cast<unsigned char>(t_[at]);
        return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    unsigned long At(std::size_t at) const {
        if (at >= t_.size()) return 0;
        const unsigned char lead = static_cast<unsigned char>(t_[at]);
        if (lead < 0x80) return lead;
        const std::size_t width = Width(at);
        unsigned long c = lead & (width == 2 ? 0x1F : width == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < width; ++k)
            c = (c << 6) | (static_cast<unsigned char>(t_[at + k]) & 0x3F);
        return c;
    }
    unsigned long Cur() const { return At(i_); }
    bool End() const { return i_ >= t_.size(); }
    void Step() { i_ += Width(i_); }
    bool Is(const char* literal) const {
        return t_.compare(i_, std::strlen(literal), literal) == 0;
    }
    // White space is ASCII: one byte each.
    bool SkipSpace() {
        const std::size_t from = i_;
        while (!End() && IsSpace(Cur())) ++i_;
        return i_ != from;
    }
    // A name; the caller has seen its first character.
    Span Name() {
        const std::size_t from = i_;
        Step();
        while (!End() && IsNameChar(Cur())) Step();
        return {from, i_};
    }
    std::string_view View(const Span& span) const {
        return std::string_view(t_).substr(span.first, span.second - span.first);
    }

    bool Fail(const std::wstring& what) { return FailAt(i_, what); }
    bool FailAt(std::size_t at, const std::wstring& what) {
        fault_ = what;
        faultAt_ = at;
        return false;
    }

    // Line and column (in characters) of a byte.
    std::wstring Where(std::size_t at) const {
        std::size_t line = 1, column = 1;
        for (std::size_t k = 0; k < at && k < t_.size(); k += Width(k)) {
            if (t_[k] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return L" (line " + std::to_wstring(line) + L", column " + std::to_wstring(column) + L")";
    }

    // A name or value in quotes for a message, cut after 40 characters.
    std::wstring Quoted(const Span& span) const {
        std::wstring out = L"\"";
        std::size_t count = 0;
        for (std::size_t k = span.first; k < span.second; k += Width(k), ++count) {
            if (count == 40) {
                out += L"...";
                break;
            }
            unsigned long c = At(k);
            if (sizeof(wchar_t) == 2 && c >= 0x10000) {
                c -= 0x10000;
                out += static_cast<wchar_t>(0xD800 + (c >> 10));
                out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            } else {
                out += static_cast<wchar_t>(c);
            }
        }
        return out + L"\"";
    }

    bool Document() {
        if (Is("<?xml") && IsSpace(At(i_ + 5))) {
            if (!Declaration()) return false;
        } else if (encoding_ != Encoding::Utf8 && !marked_) {
            return Fail(L"UTF-16 without a byte-order mark or a declaration that names it");
        }
        if (!Misc()) return false;
        if (Is("<!DOCTYPE")) return Fail(L"a document type declaration, which no reader here takes");
        if (End()) return Fail(L"no root element");
        if (Cur() != '<' || !IsNameStart(At(i_ + 1)))
            return Fail(L"text or markup before the root element");
        root_.first = i_;
        if (!Element()) return false;
        root_.second = i_;
        if (!Misc()) return false;
        if (End()) return true;
        if (Cur() == '<' && IsNameStart(At(i_ + 1))) return Fail(L"a second root element");
        return Fail(L"text or markup after the root element");
    }

    // Comments, processing instructions and white space outside the root.
    bool Misc() {
        for (;;) {
            SkipSpace();
            if (Is("<!--")) {
                if (!Comment()) return false;
            } else if (Is("<?")) {
                if (!Instruction()) return false;
            } else {
                return true;
            }
        }
    }

    // After "<?xml ": version, then encoding and standalone when given.
    bool Declaration() {
        const std::size_t from = i_;
        i_ += 5;
        if (!SkipSpace() || !Is("version")) return FailAt(from, L"a declaration without its version");
        i_ += 7;
        Span version;
        if (!DeclaredValue(version)) return false;
        const std::string_view v = View(version);
        bool digits = v.size() > 2 && v.substr(0, 2) == "1.";
        for (std::size_t k = 2; digits && k < v.size(); ++k) digits = v[k] >= '0' && v[k] <= '9';
        if (!digits) return FailAt(version.first, L"XML version " + Quoted(version) + L", not 1.x");
        bool space = SkipSpace();
        Span encoding{0, 0};
        if (space && Is("encoding")) {
            i_ += 8;
            if (!DeclaredValue(encoding)) return false;
            const std::string_view e = View(encoding);
            bool name = !e.empty() && ((e[0] >= 'A' && e[0] <= 'Z') || (e[0] >= 'a' && e[0] <= 'z'));
            for (std::size_t k = 1; name && k < e.size(); ++k)
                name = (e[k] >= 'A' && e[k] <= 'Z') || (e[k] >= 'a' && e[k] <= 'z') ||
                       (e[k] >= '0' && e[k] <= '9') || e[k] == '.' || e[k] == '_' || e[k] == '-';
            if (!name) return FailAt(encoding.first, L"a malformed encoding name");
            space = SkipSpace();
        }
        if (space && Is("standalone")) {
            i_ += 10;
            Span standalone;
            if (!DeclaredValue(standalone)) return false;
            if (View(standalone) != "yes" && View(standalone) != "no")
                return FailAt(standalone.first, L"standalone neither \"yes\" nor \"no\"");
            SkipSpace();
        }
        if (!Is("?>")) return Fail(L"a malformed declaration");
        i_ += 2;
        skipped_.push_back({from, i_});
        return EncodingAgrees(encoding);
    }

    // S? '=' S? and a quoted value; the value's span.
    bool DeclaredValue(Span& value) {
        SkipSpace();
        if (Cur() != '=') return Fail(L"a malformed declaration");
        ++i_;
        SkipSpace();
        const unsigned long quote = Cur();
        if (quote != '"' && quote != '\'') return Fail(L"a malformed declaration");
        const std::size_t end = t_.find(static_cast<char>(quote), i_ + 1);
        if (end == std::string::npos) return Fail(L"a malformed declaration");
        value = {i_ + 1, end};
        i_ = end + 1;
        return true;
    }

    // The declared encoding against the bytes (none declared: empty span).
    bool EncodingAgrees(const Span& declared) {
        const std::string name = Upper(View(declared));
        const bool none = declared.first == declared.second;
        switch (encoding_) {
            case Encoding::Utf8:
                if (none || name == "UTF-8") return true;
                break;
            case Encoding::Utf16Le:
                if (marked_ ? (none || name == "UTF-16" || name == "UTF-16LE") : name == "UTF-16LE")
                    return true;
                break;
            case Encoding::Utf16Be:
                if (marked_ ? (none || name == "UTF-16" || name == "UTF-16BE") : name == "UTF-16BE")
                    return true;
                break;
        }
        if (none)
            return FailAt(0, L"UTF-16 without a byte-order mark or a declaration that names it");
        const wchar_t* found = encoding_ == Encoding::Utf8      ? L"UTF-8"
                               : encoding_ == Encoding::Utf16Le ? L"UTF-16LE"
                                                                : L"UTF-16BE";
        if (name == "UTF-8" || name == "UTF-16" || name == "UTF-16LE" || name == "UTF-16BE")
            return FailAt(declared.first, L"the declared encoding " + Quoted(declared) +
                                              L" is not that of the bytes (" + found + L")");
        return FailAt(declared.first, L"the declared encoding " + Quoted(declared) +
                                          L" is not read here (UTF-8 and UTF-16 only)");
    }

    bool Comment() {
        const std::size_t from = i_;
        i_ += 4;
        for (;;) {
            if (End()) return FailAt(from, L"a comment that does not end");
            if (Is("--")) {
                if (At(i_ + 2) != '>') return Fail(L"\"--\" inside a comment");
                i_ += 3;
                skipped_.push_back({from, i_});
                return true;
            }
            Step();
        }
    }

    bool Instruction() {
        const std::size_t from = i_;
        i_ += 2;
        if (!IsNameStart(Cur())) return Fail(L"a processing instruction without a target");
        const Span target = Name();
        if (View(target) == "xml")
            return FailAt(from, from == 0 ? L"a declaration without its version"
                                          : L"a declaration that is not at the very start");
        if (Upper(View(target)) == "XML")
            return FailAt(from, L"a processing instruction named " + Quoted(target) +
                                    L", a name XML reserves");
        if (!Is("?>")) {
            if (!IsSpace(Cur())) return Fail(L"a malformed processing instruction");
            while (!Is("?>")) {
                if (End()) return FailAt(from, L"a processing instruction that does not end");
                Step();
            }
        }
        i_ += 2;
        skipped_.push_back({from, i_});
        return true;
    }

    bool CData() {
        const std::size_t from = i_;
        i_ += 9;
        while (!Is("]]>")) {
            if (End()) return FailAt(from, L"a CDATA section that does not end");
            Step();
        }
        i_ += 3;
        return true;
    }

    // After '&': a character reference to a character XML allows, or one of
    // the five predefined entities.
    bool Reference() {
        const std::size_t from = i_;
        ++i_;
        if (Cur() == '#') {
            ++i_;
            const bool hex = Cur() == 'x';
            if (hex) ++i_;
            unsigned long value = 0;
            std::size_t digits = 0;
            for (;; ++i_, ++digits) {
                const unsigned long c = Cur();
                unsigned long digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else
                    break;
                // Saturates past Unicode: no count of digits wraps around.
                if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + digit;
            }
            if (digits == 0 || Cur() != ';')
                return FailAt(from, L"a malformed character reference");
            ++i_;
            if (!IsXmlChar(value))
                return FailAt(from, L"a character reference to " +
                                        (value > 0x10FFFF ? std::wstring(L"no Unicode character")
                                                          : CodePointText(value)) +
                                        L", which XML does not allow");
            return true;
        }
        if (!IsNameStart(Cur())) return FailAt(from, L"an '&' that starts no reference");
        const Span name = Name();
        if (Cur() != ';')
            return FailAt(from, L"an '&' that starts no reference (" + Quoted(name) +
                                    L" without its ';')");
        ++i_;
        const std::string_view entity = View(name);
        if (entity != "amp" && entity != "lt" && entity != "gt" && entity != "apos" &&
            entity != "quot")
            return FailAt(from, L"a reference to the undeclared entity " + Quoted(name));
        return true;
    }

    // At '<' and a name: the tag with its attributes; empty for "/>".
    bool StartTag(Span& name, bool& empty) {
        const std::size_t from = i_;
        ++i_;
        name = Name();
        attributes_.clear();
        for (;;) {
            const bool space = SkipSpace();
            if (End()) return FailAt(from, L"the document ends inside a tag");
            if (Is("/>")) {
                i_ += 2;
                empty = true;
                return true;
            }
            if (Cur() == '>') {
                ++i_;
                empty = false;
                return true;
            }
            if (!space || !IsNameStart(Cur())) return Fail(L"a malformed tag");
            const Span attribute = Name();
            SkipSpace();
            if (Cur() != '=') return Fail(L"attribute " + Quoted(attribute) + L" without a value");
            ++i_;
            SkipSpace();
            const unsigned long quote = Cur();
            if (quote != '"' && quote != '\'')
                return Fail(L"the value of attribute " + Quoted(attribute) + L" is not quoted");
            ++i_;
            for (;;) {
                if (End()) return FailAt(from, L"the document ends inside a tag");
                const unsigned long c = Cur();
                if (c == quote) break;
                if (c == '<') return Fail(L"a '<' in the value of attribute " + Quoted(attribute));
                if (c == '&') {
                    if (!Reference()) return false;
                    continue;
                }
                Step();
            }
            ++i_;
            if (attributes_.size() >= kMaxXmlAttributes)
                return FailAt(from, L"an element with more than " +
                                        std::to_wstring(kMaxXmlAttributes) + L" attributes");
            for (const Span& other : attributes_)
                if (View(other) == View(attribute))
                    return FailAt(attribute.first, L"element " + Quoted(name) +
                                                       L" repeats attribute " + Quoted(attribute));
            attributes_.push_back(attribute);
        }
    }

    // At the root's '<': the root with everything in it, without recursion.
    bool Element() {
        std::vector<Span> open;
        for (;;) {
            if (open.size() >= kMaxXmlDepth)
                return Fail(L"elements nested deeper than " + std::to_wstring(kMaxXmlDepth) +
                            L" levels");
            Span name;
            bool empty = false;
            if (!StartTag(name, empty)) return false;
            if (!empty) open.push_back(name);
            if (open.empty()) return true;
            // The content up to a child's start tag, or to the root's end.
            bool child = false;
            while (!child) {
                if (End())
                    return Fail(L"the document ends inside element " + Quoted(open.back()));
                const unsigned long c = Cur();
                if (c == '&') {
                    if (!Reference()) return false;
                } else if (c == ']' && Is("]]>")) {
                    return Fail(L"\"]]>\" in text");
                } else if (c != '<') {
                    Step();
                } else if (Is("</")) {
                    const std::size_t from = i_;
                    i_ += 2;
                    if (!IsNameStart(Cur())) return FailAt(from, L"a malformed end tag");
                    const Span closing = Name();
                    SkipSpace();
                    if (Cur() != '>') return FailAt(from, L"a malformed end tag");
                    if (View(closing) != View(open.back()))
                        return FailAt(from, L"end tag " + Quoted(closing) + L" where element " +
                                                Quoted(open.back()) + L" ends");
                    ++i_;
                    open.pop_back();
                    if (open.empty()) return true;
                } else if (Is("<!--")) {
                    if (!Comment()) return false;
                } else if (Is("<![CDATA[")) {
                    if (!CData()) return false;
                } else if (Is("<?")) {
                    if (!Instruction()) return false;
                } else if (IsNameStart(At(i_ + 1))) {
                    child = true;
                } else {
                    return Fail(L"a '<' that starts no markup");
                }
            }
        }
    }

    const std::string& t_;
    Encoding encoding_;
    bool marked_;
    std::size_t i_ = 0;
    Span root_{0, 0};
    std::vector<Span> skipped_;     // the declaration, comments and instructions
    std::vector<Span> attributes_;  // names of the tag being read
    std::wstring fault_;
    std::size_t faultAt_ = 0;
};

}  // namespace

bool CheckXmlWellFormed(const void* data, std::size_t size, std::string* rootElement,
                        std::wstring& why) {
    try {
        if (!data && size) {
            why = L"no bytes to read";
            return false;
        }
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        std::size_t start = 0;
        bool marked = false;
        const Encoding encoding = Detect(bytes, size, start, marked);
        std::string text;
        if (!Decode(bytes, size, encoding, start, text, why)) return false;
        return Grammar(text, encoding, marked).Check(rootElement, why);
    } catch (const std::bad_alloc&) {
        why = L"not enough memory to read the document";
        return false;
    }
}

}  // namespace TRVUtilities
