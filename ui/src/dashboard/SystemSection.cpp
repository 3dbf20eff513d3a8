#include "dashboard/SystemSection.h"

#include <mutex>
#include <thread>

#include "../../res/resource.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "VostrelNet/VostrelNet.h"
#include "VostrelWindow/Dialog.h"

using VostrelWindow::LoadText;

namespace {

// Strings of the network library are made and freed by it alone.
struct NetString {
    std::wstring* text = VostrelNet::AllocString();
    ~NetString() { VostrelNet::DeallocString(text); }
    NetString() = default;
    NetString(const NetString&) = delete;
    NetString& operator=(const NetString&) = delete;
    std::wstring Value() const { return text ? *text : std::wstring(); }
};

}  // namespace

std::wstring OsText(const std::wstring& osName, WORD nativeArchitecture) {
    return osName + L" " + LoadText(nativeArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? IDS_SYSTEM_64BIT : IDS_SYSTEM_32BIT);
}

SystemFacts CollectSystemFacts() {
    SystemFacts facts;
    wchar_t name[16] = {};
    DWORD size = 16;
    facts.caption = GetComputerNameW(name, &size) ? std::wstring(name) : LoadText(IDS_SECTION_SYSTEM);

    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    facts.os = OsText(TRVUtilities::GetOSName(), info.wProcessorArchitecture);

    std::wstring processor;
    TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                     L"ProcessorNameString", processor);
    facts.processor = TRVUtilities::TrimW(processor);

    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    if (GlobalMemoryStatusEx(&memory)) facts.memory = TRVUtilities::FormatByteSize(memory.ullTotalPhys);

    NetString group, lan, mac;
    int isWorkgroup = 1;
    if (group.text) VostrelNet::GetWorkgroupInfo(group.text, &isWorkgroup);
    if (lan.text && mac.text) VostrelNet::GetAdapterInfo(lan.text, mac.text);
    facts.groupLabel = isWorkgroup ? IDS_SYSTEM_WORKGROUP : IDS_SYSTEM_DOMAIN;
    facts.group = group.Value();
    facts.lan = lan.Value();
    facts.mac = mac.Value();
    return facts;
}

ExternalAddressSource NetworkExternalAddress() {
    return [](std::wstring& address) {
        NetString answer;
        if (!answer.text || !VostrelNet::GetExternalIPv4Address(answer.text)) return 0;
        address = answer.Value();
        return 1;
    };
}

struct ExternalAddressRequest::Shared {
    std::mutex lock;
    bool done = false;
    std::wstring address;
};

void ExternalAddressRequest::Start(ExternalAddressSource source, HWND window, UINT message) {
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    try {
        std::thread([shared, source = std::move(source), window, message] {
            std::wstring address;
            if (!source || !source(address)) address.clear();
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                shared->address = std::move(address);
                shared->done = true;
            }
            PostMessageW(window, message, 0, 0);
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the cell stays empty, as after a failed request.
        shared_.reset();
    }
}

bool ExternalAddressRequest::Take(std::wstring& address) {
    if (!shared_) return false;
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (!shared_->done) return false;
    address = shared_->address;
    return true;
}
