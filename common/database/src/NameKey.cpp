#include "NameKey.h"

#include <windows.h>

namespace VostrelDatabaseDetail {

std::wstring NameKeyPrefix(const std::wstring& name) {
    std::wstring key;
    key.reserve(name.size());
    for (wchar_t unit : name) {
        if (unit >= L'a' && unit <= L'z') {
            key += static_cast<wchar_t>(unit - L'a' + L'A');
            continue;
        }
        if (unit >= 0x80) {
            // A unit the platform's case tables map to another has mates.
            wchar_t upper = unit;
            wchar_t lower = unit;
            ::CharUpperBuffW(&upper, 1);
            ::CharLowerBuffW(&lower, 1);
            if (upper != unit || lower != unit) break;
        }
        key += unit;
    }
    return key;
}

bool HoldsSurrogatePair(const std::wstring& name) {
    for (std::size_t i = 0; i + 1 < name.size(); ++i)
        if (name[i] >= 0xD800 && name[i] <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
            return true;
    return false;
}

std::string EncodedAs(const std::wstring& name, TextForm form) {
    if (form == TextForm::Library) return TRVUtilities::WideToUtf8(name);
    std::string out;
    out.reserve(name.size() * 3);
    std::size_t from = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned high = static_cast<unsigned short>(name[i]);
        const unsigned low = i + 1 < name.size() ? static_cast<unsigned short>(name[i + 1]) : 0;
        if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF) continue;
        out += TRVUtilities::WideToUtf8(name.substr(from, i - from));
        const unsigned point = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
        from = ++i + 1;
    }
    out += TRVUtilities::WideToUtf8(name.substr(from));
    return out;
}

}  // namespace VostrelDatabaseDetail
