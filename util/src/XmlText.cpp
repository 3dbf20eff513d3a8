#include "VostrelUtil/XmlText.h"

#include "TRVUtilities/WireText.h"

namespace VostrelUtil {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsHighSurrogate(unsigned c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(unsigned c) { return c >= 0xDC00 && c <= 0xDFFF; }

// What a unit outside the surrogate range stands as in the document.
unsigned long Allowed(unsigned c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D ? c : 0x20;
    return c == 0xFFFE || c == 0xFFFF ? kReplacement : c;
}

void AppendUtf8(std::string& out, unsigned long code) {
    TRVUtilities::AppendUtf8CodePoint(out, code);
}

// Calls emit(code point) for every character of the text as the document
// holds it.
template <typename Emit>
void ForEachAllowed(const std::wstring& text, Emit emit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned c = static_cast<unsigned>(text[i]) & 0xFFFF;
        if (IsHighSurrogate(c)) {
            const unsigned next = i + 1 < text.size() ? static_cast<unsigned>(text[i + 1]) & 0xFFFF : 0;
            if (IsLowSurrogate(next)) {
                emit(0x10000 + ((static_cast<unsigned long>(c) - 0xD800) << 10) + (next - 0xDC00));
                ++i;
            } else {
                emit(kReplacement);
            }
        } else if (IsLowSurrogate(c)) {
            emit(kReplacement);
        } else {
            emit(Allowed(c));
        }
    }
}

}  // namespace

std::wstring XmlSafeText(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    ForEachAllowed(text, [&out](unsigned long code) {
        if (code >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
    });
    return out;
}

std::string XmlSafeUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    ForEachAllowed(text, [&out](unsigned long code) { AppendUtf8(out, code); });
    return out;
}

}  // namespace VostrelUtil
