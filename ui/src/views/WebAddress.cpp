#include "views/WebAddress.h"

#include <cwchar>

bool IsWebAddress(const std::wstring& address) {
    size_t rest = 0;
    if (_wcsnicmp(address.c_str(), L"http://", 7) == 0) {
        rest = 7;
    } else if (_wcsnicmp(address.c_str(), L"https://", 8) == 0) {
        rest = 8;
    } else {
        return false;
    }
    if (address.size() <= rest || address[rest] == L'/') return false;
    for (wchar_t c : address)
        if (c <= L' ' || c == 0x7F) return false;
    return true;
}
