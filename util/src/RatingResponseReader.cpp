#include "RatingResponseReader.h"

#include <climits>
#include <cwctype>
#include <string_view>

#include <pugixml.hpp>

#include "TRVUtilities/XmlGuard.h"

namespace VostrelUtil {

int ParseRatingText(const std::wstring& text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Saturate: a huge number must not wrap into the valid range.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - L'0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

namespace {

bool IsHighSurrogate(unsigned long c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(unsigned long c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Digits of a character reference up to ';' (decimal, or hexadecimal after
// 'x'); false when there is no digit or no ';'. The value saturates.
bool ReadReference(const wchar_t*& p, unsigned long& codePoint) {
    const bool hex = *p == L'x';
    if (hex) ++p;
    codePoint = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        unsigned long digit;
        if (*p >= L'0' && *p <= L'9')
            digit = static_cast<unsigned long>(*p - L'0');
        else if (hex && *p >= L'a' && *p <= L'f')
            digit = static_cast<unsigned long>(*p - L'a' + 10);
        else if (hex && *p >= L'A' && *p <= L'F')
            digit = static_cast<unsigned long>(*p - L'A' + 10);
        else
            break;
        codePoint = codePoint > 0x10FFFF ? codePoint : codePoint * (hex ? 16 : 10) + digit;
    }
    if (digits == 0 || *p != L';') return false;
    ++p;
    return true;
}

// Text as it stands in the file (references not yet resolved): every
// character and every reference one XML allows.
bool IsAllowedText(const wchar_t* p) {
    static const wchar_t* const kNamed[] = {L"amp;", L"lt;", L"gt;", L"quot;", L"apos;"};
    while (*p) {
        const unsigned long c = static_cast<unsigned long>(*p);
        if (c == L'&') {
            ++p;
            if (*p == L'#') {
                ++p;
                unsigned long codePoint = 0;
                if (!ReadReference(p, codePoint) || !TRVUtilities::IsXmlChar(codePoint))
                    return false;
                continue;
            }
            bool named = false;
            for (const wchar_t* entity : kNamed) {
                const std::size_t n = std::char_traits<wchar_t>::length(entity);
                if (std::char_traits<wchar_t>::compare(p, entity, n) == 0) {
                    p += n;
                    named = true;
                    break;
                }
            }
            if (!named) return false;
            continue;
        }
        if (sizeof(wchar_t) == 2 && IsHighSurrogate(c) &&
            IsLowSurrogate(static_cast<unsigned long>(p[1]))) {
            p += 2;
            continue;
        }
        if (!TRVUtilities::IsXmlChar(c)) return false;
        ++p;
    }
    return true;
}

bool HasRepeatedAttribute(const pugi::xml_node& element) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
            if (std::wstring_view(a.name()) == b.name()) return true;
    return false;
}

// One walk over every node without recursion: limits, repeated attributes,
// forbidden characters. The document is parsed with references unresolved.
bool CheckDocument(const pugi::xml_document& document, std::wstring& why) {
    std::size_t roots = 0;
    for (pugi::xml_node top = document.first_child(); top; top = top.next_sibling())
        if (top.type() == pugi::node_element) ++roots;
    if (roots != 1) {
        why = L"the document has " + std::to_wstring(roots) + L" root elements";
        return false;
    }
    std::size_t depth = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            ++depth;
            if (depth > TRVUtilities::kMaxXmlDepth) {
                why = L"elements nested deeper than " +
                      std::to_wstring(TRVUtilities::kMaxXmlDepth) + L" levels";
                return false;
            }
            std::size_t attributes = 0;
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                if (++attributes > TRVUtilities::kMaxXmlAttributes) {
                    why = L"an element with more than " +
                          std::to_wstring(TRVUtilities::kMaxXmlAttributes) + L" attributes";
                    return false;
                }
                if (!IsAllowedText(a.value())) {
                    why = L"attribute \"" + std::wstring(a.name()) +
                          L"\" holds a character XML does not allow";
                    return false;
                }
            }
            if (HasRepeatedAttribute(node)) {
                why = L"element \"" + std::wstring(node.name()) + L"\" repeats an attribute";
                return false;
            }
        } else if (node.type() == pugi::node_pcdata && !IsAllowedText(node.value())) {
            why = L"text holds a character XML does not allow";
            return false;
        }
        // Next in document order: down, along, or up and along.
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        if (node.type() == pugi::node_element) --depth;
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node && node.type() == pugi::node_element) --depth;
        }
        if (node) node = node.next_sibling();
    }
    return true;
}

}  // namespace

int ReadRatingResponse(const void* data, std::size_t size, std::vector<RatedFile>& files,
                       std::wstring& why) {
    if (size > kMaxRatingResponseBytes) {
        why = L"the file is larger than " + std::to_wstring(kMaxRatingResponseBytes) + L" bytes";
        return 0;
    }
    {
        // References stay as written, so a forbidden one is seen before it is
        // resolved (a resolved &#0; would simply end the value).
        pugi::xml_document raw;
        const pugi::xml_parse_result parsed = raw.load_buffer(
            data, size, pugi::parse_default & ~pugi::parse_escapes, pugi::encoding_auto);
        if (!parsed) {
            why = pugi::as_wide(parsed.description()) + L" (offset " +
                  std::to_wstring(parsed.offset) + L")";
            return 0;
        }
        if (!CheckDocument(raw, why)) return 0;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
        why = pugi::as_wide(parsed.description()) + L" (offset " + std::to_wstring(parsed.offset) +
              L")";
        return 0;
    }
    const pugi::xml_node root = document.first_child();
    if (!root || std::wstring(root.name()) != L"ZPRResponse") {
        why = L"no ZPRResponse root";
        return 0;
    }
    std::vector<RatedFile> taken;
    for (pugi::xml_node candidate = root.first_child(); candidate;
         candidate = candidate.next_sibling()) {
        if (candidate.type() != pugi::node_element) continue;
        const pugi::xml_attribute md5 = candidate.attribute(L"md5");
        const pugi::xml_attribute sha1 = candidate.attribute(L"sha1");
        const pugi::xml_attribute rating = candidate.attribute(L"rating");
        if (!md5 || !sha1 || !rating) continue;
        const int value = ParseRatingText(rating.value());
        if (value < 0 || value > 4) continue;
        taken.push_back(
            RatedFile{md5.value(), sha1.value(), candidate.attribute(L"vresult").value(), value});
    }
    files.swap(taken);
    return 1;
}

}  // namespace VostrelUtil
