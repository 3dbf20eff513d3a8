#include "TRVUtilities/ServerAddress.h"

#include <windows.h>

#include "TRVUtilities/Registry.h"

namespace TRVUtilities {

namespace {
const wchar_t kProductKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
}

int ParseServerAddress(const std::wstring& text, unsigned short defaultPort,
                       ServerAddress& address) {
    size_t colon = text.find(L':');
    std::wstring host = text.substr(0, colon);
    if (host.empty()) return 0;
    for (wchar_t c : host)
        if (c <= L' ' || c == 0x7F || c == L'/' || c == L'\\') return 0;
    unsigned long port = defaultPort;
    if (colon != std::wstring::npos) {
        std::wstring digits = text.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return 0;
        port = 0;
        for (wchar_t c : digits) {
            if (c < L'0' || c > L'9') return 0;
            port = port * 10 + (c - L'0');
        }
        if (port == 0 || port > 65535) return 0;
    }
    address.host = host;
    address.port = static_cast<unsigned short>(port);
    return 1;
}

int ReadServerAddress(const std::wstring& valueName, const std::wstring& defaultHost,
                      unsigned short defaultPort, ServerAddress& address) {
    std::wstring text;
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, valueName, text) &&
        ParseServerAddress(text, defaultPort, address))
        return 1;
    address.host = defaultHost;
    address.port = defaultPort;
    return text.empty() ? 0 : -1;
}

std::wstring ReadServerHost(const std::wstring& valueName, const std::wstring& defaultHost) {
    std::wstring text;
    ServerAddress parsed;
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, valueName, text) &&
        ParseServerAddress(text, 1, parsed))
        return text;
    return defaultHost;
}

}  // namespace TRVUtilities
