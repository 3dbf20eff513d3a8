#pragma once
// The facts of the dashboard's system section: collected once when the page
// is made. The external address is an HTTP request to the address echo, so
// it is asked on a worker thread and fills its cell when the answer comes.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

struct SystemFacts {
    // The caption: the computer's NetBIOS name, or "システム".
    std::wstring caption;
    std::wstring os;
    std::wstring processor;
    std::wstring memory;
    // String 287 (workgroup) or 288 (domain).
    UINT groupLabel = 0;
    std::wstring group;
    std::wstring lan;
    std::wstring mac;
};

// "<system name> <bitness>": string 283 for the x64 architecture (9), 282
// for any other.
std::wstring OsText(const std::wstring& osName, WORD nativeArchitecture);

// Everything but the external address, from the system, the registry and
// the network library.
SystemFacts CollectSystemFacts();

// The address echo's answer: 1 and the address, or 0.
using ExternalAddressSource = std::function<int(std::wstring& address)>;
// The network library's request.
ExternalAddressSource NetworkExternalAddress();

// One request on its own thread. When it ends, `message` is posted to the
// window; Take gives the answer then. The thread holds nothing of the
// window: a page closed before a stalled echo answers loses only the post.
class ExternalAddressRequest {
public:
    void Start(ExternalAddressSource source, HWND window, UINT message);
    // True once the answer came, with the address (empty after a failure).
    bool Take(std::wstring& address);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
