#include "ChangeEvents.h"

#include "LoadPointTypesLogger.h"
#include "RecordedValues.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

namespace {

const std::wstring kEmpty;

}  // namespace

EntryNameSource EntryNameSourceOf(std::uint32_t watchKind, std::uint32_t indirectionLevel) {
    // A watch that follows a load point's class registration reports changes
    // of that class, whatever family registered it: its entry is the class.
    if (indirectionLevel > 0) return EntryNameSource::ClassDisplayName;
    switch (watchKind) {
        // Entries that are subkeys: the key the value lies in names them.
        case WK_WINLOGON_NOTIFY: case WK_WINLOGON_NOTIFY_WOW64:
        case WK_SERVICE_IMAGE_PATH: case WK_SERVICE_TYPE: case WK_SERVICE_START:
        case WK_SERVICE_DISPLAY_NAME:
        case WK_ICON_OVERLAY: case WK_ICON_OVERLAY_WOW64:
        case WK_IMAGE_DEBUGGER: case WK_IMAGE_DEBUGGER_WOW64:
        case WK_PRINT_MONITOR:
        case WK_ACTIVE_SETUP_STUB_PATH: case WK_ACTIVE_SETUP_STUB_PATH_WOW64:
        case WK_ACTIVE_SETUP_NAME: case WK_ACTIVE_SETUP_NAME_WOW64:
        case WK_NAMESPACE_LIBRARY_PATH_WOW64: case WK_NAMESPACE_LIBRARY_PATH:
        case WK_NAMESPACE_DISPLAY_STRING_WOW64: case WK_NAMESPACE_DISPLAY_STRING:
        case WK_LAYERED_PROVIDER_WOW64: case WK_LAYERED_PROVIDER:
        case WK_TASK_CACHE: case WK_TASK_CACHE_WOW64:
        case WK_BHO: case WK_BHO_WOW64:
        case WK_PROTOCOL_FILTER: case WK_PROTOCOL_FILTER_WOW64:
        case WK_PROTOCOL_HANDLER: case WK_PROTOCOL_HANDLER_WOW64:
        case WK_IE_EXTENSION: case WK_IE_EXTENSION_WOW64: case WK_USER_IE_EXTENSION:
            return EntryNameSource::LastKeySegment;
        // The value lies one key further down (a service's Parameters or
        // NetworkProvider key).
        case WK_SERVICE_DLL: case WK_NETWORK_PROVIDER_PATH: case WK_NETWORK_PROVIDER_NAME:
            return EntryNameSource::SecondLastKeySegment;
        // Folders, the provider order list and everything past the
        // load-point kinds name no entry of their own.
        case WK_COMMON_STARTUP_FOLDER: case WK_USER_STARTUP_FOLDER:
        case WK_NETWORK_PROVIDER_ORDER:
            return EntryNameSource::Empty;
        default:
            break;
    }
    if (watchKind >= WK_TASK_FOLDER) return EntryNameSource::Empty;
    // Every other load-point kind (value lists and single values, and the
    // class-list families that keep their entries as values).
    return EntryNameSource::ValueName;
}

int IsControlSetWatchKind(std::uint32_t watchKind) {
    switch (watchKind) {
        case WK_SERVICE_IMAGE_PATH: case WK_SERVICE_DLL:
        case WK_SERVICE_TYPE: case WK_SERVICE_START: case WK_SERVICE_DISPLAY_NAME:
        case WK_SECURITY_PROVIDERS: case WK_AUTHENTICATION_PACKAGES:
        case WK_NOTIFICATION_PACKAGES: case WK_SECURITY_PACKAGES:
        case WK_RDP_STARTUP_PROGRAMS: case WK_PRINT_MONITOR:
        case WK_NAMESPACE_LIBRARY_PATH_WOW64: case WK_NAMESPACE_LIBRARY_PATH:
        case WK_NAMESPACE_DISPLAY_STRING_WOW64: case WK_NAMESPACE_DISPLAY_STRING:
        case WK_LAYERED_PROVIDER_WOW64: case WK_LAYERED_PROVIDER:
        case WK_NETWORK_PROVIDER_PATH: case WK_NETWORK_PROVIDER_NAME:
        case WK_NETWORK_PROVIDER_ORDER: case WK_BOOT_EXECUTE:
            return 1;
        default:
            return 0;
    }
}

std::wstring ClassKeyOfEventKey(const KeyPath& key) {
    const int count = key.GetSegmentCount();
    if (count < 2) return std::wstring();
    bool wow64 = false;
    for (int i = 0; i < count - 1 && !wow64; ++i)
        wow64 = TRVUtilities::IsEqualNoCase(key.GetSegment(i), L"Wow6432Node") == 0;
    const std::wstring base =
        wow64 ? L"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\" : L"SOFTWARE\\Classes\\CLSID\\";
    return base + key.GetSegment(count - 2);
}

std::wstring ReadClassDisplayName(const std::wstring& classKey) {
    std::wstring name;
    if (classKey.empty()) return name;
    TRVUtilities::WithOpenKey(HKEY_LOCAL_MACHINE, classKey, KEY_READ | KEY_WOW64_64KEY,
                              [&](HKEY key) {
                                  return TRVUtilities::RegReadString(key, std::wstring(), name);
                              });
    return name;
}

VostrelRegistryEvent::VostrelRegistryEvent(const RegistryChange& change, std::uint32_t watchKind,
                                           std::uint32_t indirectionLevel)
    : VostrelEvent(watchKind, change.timeText),
      operation_(change.operation),
      valueName_(change.valueName),
      valueType_(change.valueType),
      indirectionLevel_(indirectionLevel) {
    key_.ParseNativePath(change.keyPath, 0);
    if (valueType_ == REG_MULTI_SZ) {
        dataTexts_ = change.dataTexts;
    } else {
        dataTexts_.push_back(change.dataTexts.empty() ? std::wstring() : change.dataTexts.front());
        if (valueType_ == REG_BINARY) rawData_ = change.data;
    }
}

const std::wstring& VostrelRegistryEvent::GetDataText(std::uint32_t index) const {
    return index < dataTexts_.size() ? dataTexts_[index] : kEmpty;
}

std::wstring VostrelRegistryEvent::GetScope() const {
    if (IsControlSetWatchKind(GetWatchKind())) return key_.GetSegment(1);
    return key_.GetUserId();
}

std::wstring VostrelRegistryEvent::GetEntryName() const {
    switch (EntryNameSourceOf(GetWatchKind(), indirectionLevel_)) {
        case EntryNameSource::ValueName:
            return valueName_;
        case EntryNameSource::LastKeySegment:
            return key_.GetLastSegment();
        case EntryNameSource::SecondLastKeySegment:
            return key_.GetSegment(key_.GetSegmentCount() - 2);
        case EntryNameSource::ClassDisplayName:
            return ReadClassDisplayName(ClassKeyOfEventKey(key_));
        case EntryNameSource::Empty:
            break;
    }
    return std::wstring();
}

std::wstring KeyNameAsHeld(const KeyPath& key, std::size_t up, const std::wstring& named) {
    std::wstring path = key.ToNativePath();
    for (std::size_t i = 0; i < up; ++i) {
        const std::size_t last = path.rfind(L'\\');
        if (last == std::wstring::npos) return named;
        path.resize(last);
    }
    HKEY root = nullptr;
    std::wstring below;
    if (named.empty() || !NativeKeyReadPath(path, root, below)) return named;
    TRVUtilities::UniqueRegKey opened;
    if (::RegOpenKeyExW(root, below.c_str(), 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS)
        return named;
    const std::wstring held = TRVUtilities::RegKeyNativeName(opened.get());
    const std::size_t last = held.rfind(L'\\');
    if (last == std::wstring::npos) return named;
    const std::wstring name = held.substr(last + 1);
    // A key reached through a link holds the name of the key it leads to.
    return TRVUtilities::CompareNames(name, named) == 0 ? name : named;
}

std::wstring VostrelRegistryEvent::GetEntryNameAsHeld() const {
    const std::wstring named = GetEntryName();
    switch (EntryNameSourceOf(GetWatchKind(), indirectionLevel_)) {
        case EntryNameSource::LastKeySegment:
            return KeyNameAsHeld(key_, 0, named);
        case EntryNameSource::SecondLastKeySegment:
            return KeyNameAsHeld(key_, 1, named);
        default:
            return named;
    }
}

std::wstring VostrelFileEvent::GetFileName() const {
    const std::size_t sep = path_.rfind(L'\\');
    return sep == std::wstring::npos ? path_ : path_.substr(sep + 1);
}
