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

}  // namespace VostrelDatabaseDetail
