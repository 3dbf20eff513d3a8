#pragma once
// Where an outside server is reached. Every server has a built-in host and
// port; an administrator may point it elsewhere with a REG_SZ value
// "host" or "host:port" under HKLM\SOFTWARE\Kelmar Verozaru\Vostrel.

#include <string>

namespace TRVUtilities {

struct ServerAddress {
    std::wstring host;
    unsigned short port = 0;
};

// Names of the override values, one per outside server.
namespace ServerValue {
constexpr const wchar_t* Console = L"ServerTarvo";             // management console
constexpr const wchar_t* RatingPrimary = L"ServerZprPrimary";  // rating service
constexpr const wchar_t* RatingBackup = L"ServerZprBackup";
constexpr const wchar_t* Update = L"ServerUpdate";              // main product's updates
constexpr const wchar_t* ConsoleUpdate = L"ServerTarvoUpdate";  // console product's updates
constexpr const wchar_t* AddressEcho = L"ServerAddressEcho";    // external-address test
constexpr const wchar_t* Report = L"ServerReport";              // report upload
constexpr const wchar_t* WebSearch = L"ServerWebSearch";        // web search of a file
constexpr const wchar_t* RatingSearch = L"ServerRatingSearch";  // rating service's file search
constexpr const wchar_t* FileReport = L"ServerFileReport";      // file-report pages
}  // namespace ServerValue

// "host" takes the default port; "host:port" a port of 1 to 65535 in decimal.
// 1 and the address filled; 0 (address untouched) for an empty host, a blank
// or control character, a second ':' or a port that is not such a number.
int ParseServerAddress(const std::wstring& text, unsigned short defaultPort,
                       ServerAddress& address);

// The server's address: the override value when it is present and well formed,
// else the built-in host and port. Result: 1 override used, 0 none present,
// -1 the value is malformed (the built-in address is used; the caller logs it).
int ReadServerAddress(const std::wstring& valueName, const std::wstring& defaultHost,
                      unsigned short defaultPort, ServerAddress& address);

// The override text itself ("host" or "host:port"), or the built-in host when
// there is none or it is malformed; for callers that pass the text on.
std::wstring ReadServerHost(const std::wstring& valueName, const std::wstring& defaultHost);

}  // namespace TRVUtilities
