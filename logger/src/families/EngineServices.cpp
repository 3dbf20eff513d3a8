// Services and drivers of every control set: which service keys are load
// points, svchost-hosted services followed to their service DLL, and live
// changes of the five watched service values turned into row changes.

#include "Families.h"
#include "FamilyKit.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/ScanAccess.h"
#include "TRVUtilities/CommandLineResolver.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using TRVUtilities::IsEqualNoCase;
using TRVUtilities::UniqueRegKey;

namespace {

constexpr const wchar_t* kSvcHostNative =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SvcHost";
constexpr const wchar_t* kSvcHostWow64 =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\SvcHost";
constexpr const wchar_t* kParameters = L"Parameters";

// Where the services of a control set are read (the set kept in
// CurrentControlSet through that key).
std::wstring ServicesPath(const std::wstring& controlSet) {
    return TRVUtilities::ControlSetKeyPath(controlSet, L"Services");
}

// A "Start" text of a live event: 1 when it names a demand-start or disabled
// service.
bool StartsOnDemandOrNever(const std::wstring& text) {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    return value == 3 || value == 4;
}

}  // namespace

void RegisterServiceFamilies(EngineFamilies& families) {
    auto handler = [](LoadPointEngine& e, const VostrelRegistryEvent& ev, LoadPointChangeList& c) {
        e.HandleServiceChange(ev, c);
    };
    for (std::uint32_t kind : {WK_SERVICE_IMAGE_PATH, WK_SERVICE_DLL, WK_SERVICE_TYPE,
                               WK_SERVICE_START, WK_SERVICE_DISPLAY_NAME})
        families.handlers[kind] = handler;
    families.scanSteps[42] = [](LoadPointEngine& e, int) { e.ScanServices(); };
}

int LoadPointEngine::ScanServices() {
    for (const auto& controlSet : controlSets_) ScanControlSetServices(controlSet);
    return 1;
}

int LoadPointEngine::ScanControlSetServices(const std::wstring& controlSet) {
    ForEachScannedSubkey(*this, HKEY_LOCAL_MACHINE, ServicesPath(controlSet), 0,
                         {LP_DRIVER, LP_SERVICE}, controlSet,
                         [&](const std::wstring& name, HKEY serviceKey) {
                             if (ReadServiceEntry(serviceKey, controlSet, name, nullptr) < 0)
                                 KeepPendingEntry(LP_SERVICE, controlSet, name);
                         });
    return 1;
}

int LoadPointEngine::ScanServiceKey(const std::wstring& controlSet, const std::wstring& serviceName,
                                    int* key) {
    if (serviceName.empty()) return 0;
    HKEY opened = nullptr;
    const std::wstring path = ServicesPath(controlSet) + L"\\" + serviceName;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return 0;
    UniqueRegKey serviceKey(opened);
    return ReadServiceEntry(serviceKey.get(), controlSet, serviceName, key);
}

int LoadPointEngine::ReadServiceEntry(HKEY serviceKey, const std::wstring& controlSet,
                                      const std::wstring& serviceName, int* key) {
    DWORD type = 0;
    DWORD start = 0;
    if (!TRVUtilities::RegReadDWORD(serviceKey, L"Type", type)) return 0;
    if (!TRVUtilities::RegReadDWORD(serviceKey, L"Start", start)) return 0;
    std::wstring displayName;
    if (!TRVUtilities::RegReadString(serviceKey, L"DisplayName", displayName)) displayName.clear();
    DWORD wow64 = 0;
    if (!TRVUtilities::RegReadDWORD(serviceKey, L"WOW64", wow64)) wow64 = 0;
    if (start > 2) return 0;
    std::wstring imagePath;
    if (!TRVUtilities::RegReadString(serviceKey, L"ImagePath", imagePath)) return 0;
    int stored = 0;
    if (type & 3) {
        StoreLoadPoint(LP_DRIVER, controlSet, serviceName, imagePath, displayName,
                       key ? key : &stored);
        return 1;
    }
    const int hosted = IsSvchostGroupService(serviceName, imagePath, wow64 == 1);
    if (hosted < 0) return -1;
    if (hosted) {
        UniqueRegKey parameters;
        const int opened = OpenForScan(serviceKey, kParameters, 0, parameters);
        if (opened < 0) return -1;
        std::wstring serviceDll;
        if (opened == 0 ||
            !TRVUtilities::RegReadString(parameters.get(), L"ServiceDLL", serviceDll))
            return 0;
        StoreLoadPoint(LP_SERVICE, controlSet, serviceName, serviceDll, displayName,
                       key ? key : &stored);
        return 1;
    }
    StoreLoadPoint(LP_SERVICE, controlSet, serviceName, imagePath, displayName,
                   key ? key : &stored);
    return 1;
}

int LoadPointEngine::IsSvchostGroupService(const std::wstring& serviceName,
                                           const std::wstring& imagePath, int wow64) const {
    std::wstring program;
    std::vector<std::wstring> arguments;
    TRVUtilities::TokenizeCommandLine(imagePath, program, arguments);
    if (program.empty()) return 0;
    program = TRVUtilities::ExpandEnvironment(program);
    if (IsEqualNoCase(program, svchostPath_) != 0 &&
        !(wow64 && IsEqualNoCase(program, svchostPathWow64_) == 0))
        return 0;
    if (arguments.size() < 2 || arguments[0] != L"-k") return 0;
    auto readGroup = [&](SvchostGroup& group) {
        UniqueRegKey groups;
        const int opened =
            OpenForScan(HKEY_LOCAL_MACHINE, wow64 ? kSvcHostWow64 : kSvcHostNative, 0, groups);
        group.state = opened;
        if (opened <= 0) return;
        TRVUtilities::StringList members;
        if (TRVUtilities::RegReadMultiString(groups.get(), arguments[1], members))
            group.members.assign(members.begin(), members.end());
        else
            group.state = 0;
    };
    SvchostGroup read;
    const SvchostGroup* group = &read;
    if (fullScanActive_) {
        auto [found, added] = scanSvchostGroups_.try_emplace(
            std::make_pair(wow64 ? 1 : 0, TRVUtilities::ToLowerW(arguments[1])));
        if (added) readGroup(found->second);
        group = &found->second;
    } else {
        readGroup(read);
    }
    // The group lists exist but cannot be read: whether it is hosted is not known.
    if (group->state < 0) return -1;
    for (const auto& member : group->members) {
        if (TRVUtilities::CompareNames(member, serviceName) == 0) return 1;
    }
    return 0;
}

int LoadPointEngine::ServiceAtRecord(const VostrelRegistryEvent& event, int& type,
                                     std::wstring& command, std::wstring& displayName) {
    const std::wstring serviceKey = ServiceKeyOfRecord(event);
    auto at = [&](const wchar_t* name) { return ValueAtRecord(serviceKey, name); };
    const ValueState serviceType = at(L"Type");
    const ValueState start = at(L"Start");
    const ValueState name = at(L"DisplayName");
    const ValueState image = at(L"ImagePath");
    // A value whose change still waits decides nothing yet: its record
    // comes and decides then.
    for (const ValueState* value : {&serviceType, &start, &name, &image}) {
        if (value->state == ValueState::UNKNOWN) return -1;
    }
    if (!serviceType.IsDword() || !start.IsDword()) return 0;
    const long startType = std::wcstol(start.text.c_str(), nullptr, 10);
    if (startType < 0 || startType > 2) return 0;
    if (!image.IsText()) return 0;
    displayName = name.IsText() ? name.text : std::wstring();
    const unsigned long bits = std::wcstoul(serviceType.text.c_str(), nullptr, 10);
    if (bits & 3) {
        type = LP_DRIVER;
        command = image.text;
        return 1;
    }
    // "WOW64" has no watch of its own: no record of it ever waits.
    const ValueState wow64 = at(L"WOW64");
    const int hosted = IsSvchostGroupService(event.GetEntryName(), image.text,
                                             wow64.IsDword() && wow64.text == L"1");
    if (hosted < 0) return -1;
    type = LP_SERVICE;
    if (!hosted) {
        command = image.text;
        return 1;
    }
    const ValueState dll = ValueAtRecord(serviceKey + L"\\" + kParameters, L"ServiceDLL");
    if (dll.state == ValueState::UNKNOWN) return -1;
    if (!dll.IsText()) return 0;
    command = dll.text;
    return 1;
}

std::wstring LoadPointEngine::ServiceKeyOfRecord(const VostrelRegistryEvent& event) {
    const std::wstring path = event.GetKey().ToNativePath();
    // The service key of a "Parameters" record is one segment up.
    if (event.GetWatchKind() == WK_SERVICE_DLL) return path.substr(0, path.rfind(L'\\'));
    return path;
}

bool LoadPointEngine::IsServiceParametersRecord(const VostrelRegistryEvent& event) {
    // The service key's own deletion reaches the DLL's watch too, named by
    // the service key.
    return event.GetWatchKind() == WK_SERVICE_DLL &&
           (event.GetOperation() != REG_EVENT_DELETE_KEY || event.GetKey().GetSegmentCount() > 4);
}

void LoadPointEngine::HandleServiceChange(const VostrelRegistryEvent& event,
                                          LoadPointChangeList& changes) {
    const std::uint32_t kind = event.GetWatchKind();
    const std::uint32_t operation = event.GetOperation();
    if (operation == REG_EVENT_DELETE_KEY && !IsServiceParametersRecord(event)) {
        // A deleted service key reaches every service watch; one of them
        // handles it, for a service's row and a driver's alike.
        if (kind == WK_SERVICE_IMAGE_PATH) {
            for (int type : {LP_SERVICE, LP_DRIVER}) HandleKeyDeletion(event, changes, type);
        }
        return;
    }
    VostrelDatabase* db = database_.get();
    if (!db) return;
    std::unique_ptr<LoadPointChange> change = NewChange();
    if (!change) return;
    LoadPointExtEventData& details = *change->details;
    const std::wstring scope = event.GetScope();
    // A service's row may be a service's or a driver's.
    EntryEvent e;
    LookUpEntry(
        event,
        [&](const std::wstring& named, LoadPointResultTable& found) {
            return db->FindServiceEntry(scope, named, found) != 0;
        },
        e);
    const LoadPointResultTable& row = e.row;
    const bool found = e.found;
    const std::wstring& entry = e.entry;
    // What the record decides of the service's rows is its own against a
    // scan held before it, and nothing more: the kind is the type's, whether
    // it is one the values that make it one.
    auto claim = [&](int type, unsigned fields) {
        if (!heldScan_.loadPoints.Empty())
            ClaimHeldLoadPoint(HeldLoadPointId{type, scope, entry}, fields);
    };
    auto claimBoth = [&](unsigned fields) {
        claim(LP_SERVICE, fields);
        claim(LP_DRIVER, fields);
    };
    // Every record says what happened by its own data; values it does not
    // carry are taken as they stood at this record, never from a later
    // state of the key that records still waiting will bring.
    const std::wstring newText = event.GetDataText(0);
    const std::wstring serviceKey = ServiceKeyOfRecord(event);
    const bool removal = operation != REG_EVENT_SET_VALUE;
    // Whether the service runs in a svchost group, by an image path at
    // this record; -1 while that is not known.
    auto hostedBy = [&](const std::wstring& imagePath) {
        const ValueState wow64 = ValueAtRecord(serviceKey, L"WOW64");
        return IsSvchostGroupService(entry, imagePath, wow64.IsDword() && wow64.text == L"1");
    };
    auto hostedAtRecord = [&]() {
        const ValueState image = ValueAtRecord(serviceKey, L"ImagePath");
        return image.IsText() && hostedBy(image.text) > 0;
    };
    int k = 0;
    // The details name the row's own type: a driver's row is not a service's.
    int type = MapWatchKindToLoadPointType(event);
    std::uint32_t status = LP_CHANGE_NONE;
    if (found) {
        k = row.GetKey(0);
        type = row.GetLPType(0);
        const std::wstring oldCommand = row.GetCommandLine(0);
        const std::wstring oldName = row.GetDisplayName(0);
        auto removed = [&]() {
            claimBoth(kHeldPresence);
            if (db->RemoveLoadPoint(k)) {
                status = LP_CHANGE_DELETED;
                details.SetDeletedValues(oldCommand, oldName);
            }
        };
        auto changedTo = [&](const std::wstring& text) {
            claim(type, kHeldWhole & ~kHeldDisplayName);
            if (IsEqualNoCase(text, oldCommand) == 0) return;
            db->UpdateLoadPointEntry(k, text);
            status = LP_CHANGE_CHANGED;
            details.SetChangedValues(text, oldCommand, oldName);
        };
        // The hosted service's DLL at this record: its row follows it.
        auto followDll = [&]() {
            const ValueState dll = ValueAtRecord(serviceKey + L"\\" + kParameters, L"ServiceDll");
            if (dll.state == ValueState::UNKNOWN) return;
            if (dll.IsText())
                changedTo(dll.text);
            else
                removed();
        };
        // The kind the type holds at this record, where it is known and
        // another than the row's: the row goes and one of that kind comes,
        // both with this record's program.
        const ValueState serviceType = ValueAtRecord(serviceKey, L"Type");
        if (serviceType.IsDword() && !(kind == WK_SERVICE_TYPE && removal)) {
            const unsigned long bits = std::wcstoul(serviceType.text.c_str(), nullptr, 10);
            const int kindNow = (bits & 3) ? LP_DRIVER : LP_SERVICE;
            if (kindNow != type) {
                MoveServiceRow(event, row, changes);
                return;
            }
        }
        switch (kind) {
            case WK_SERVICE_IMAGE_PATH: {
                // Whether it is one, and its command; the kind is the type's.
                claimBoth(kHeldPresence);
                if (removal) {
                    removed();
                    break;
                }
                if (type == LP_SERVICE && hostedBy(newText) > 0)
                    followDll();
                else
                    changedTo(newText);
                break;
            }
            case WK_SERVICE_DLL: {
                // A DLL is the row's only where svchost hosts the service.
                if (type != LP_SERVICE || !hostedAtRecord()) break;
                if (removal)
                    removed();
                else
                    changedTo(newText);
                break;
            }
            case WK_SERVICE_TYPE:
                // The kind: which of its rows there is.
                claimBoth(kHeldPresence);
                if (removal) removed();
                break;
            case WK_SERVICE_START:
                if (removal || StartsOnDemandOrNever(newText)) {
                    removed();
                } else if (!heldScan_.loadPoints.Empty() &&
                           !heldScan_.loadPoints.Find(HeldLoadPointId{
                               type == LP_SERVICE ? LP_DRIVER : LP_SERVICE, scope, entry})) {
                    // It stays one; of which kind is not this record's to
                    // say, so a scan's move to the other kind stays the scan's.
                    claim(type, kHeldPresence);
                }
                break;
            case WK_SERVICE_DISPLAY_NAME: {
                claimBoth(kHeldDisplayName);
                const std::wstring name = removal ? L"" : newText;
                if (name != oldName) {
                    db->UpdateLoadPointDisplayName(k, name);
                    status = LP_CHANGE_CHANGED;
                    details.SetDisplayNameChangedValues(name, oldName);
                }
                break;
            }
            default:
                break;
        }
    } else {
        // Not listed yet: the whole key decides, as the scan would, by its
        // values as they stood at this record.
        std::wstring command;
        std::wstring displayName;
        const int atRecord =
            removal ? 0 : ServiceAtRecord(event, type, command, displayName);
        if (atRecord == 1 &&
            StoreLoadPoint(type, scope, entry, command, displayName, &k) == LP_CHANGE_ADDED &&
            k >= 1) {
            status = LP_CHANGE_ADDED;
            details.SetCreatedValues(command, displayName);
        } else if (atRecord == 0) {
            // A value that makes it one says it is none; a DLL only where
            // svchost hosts the service.
            if (kind == WK_SERVICE_TYPE || kind == WK_SERVICE_START ||
                kind == WK_SERVICE_IMAGE_PATH)
                claimBoth(kHeldPresence);
            else if (kind == WK_SERVICE_DLL && hostedAtRecord())
                claim(LP_SERVICE, kHeldPresence);
        }
    }
    if (status == LP_CHANGE_NONE || k < 1) return;
    details.SetLoadPointValues(type, entry, scope);
    AppendChange(changes, std::move(change), k, status);
}

void LoadPointEngine::MoveServiceRow(const VostrelRegistryEvent& event,
                                     const LoadPointResultTable& row,
                                     LoadPointChangeList& changes) {
    VostrelDatabase* db = database_.get();
    const std::wstring scope = event.GetScope();
    // The row keeps the spelling it was stored with.
    const std::wstring entry = row.GetEntryName(0);
    int type = row.GetLPType(0);
    std::wstring command;
    std::wstring displayName;
    const int atRecord = ServiceAtRecord(event, type, command, displayName);
    // A value whose record still waits decides the rest when it comes.
    if (atRecord < 0) return;
    if (!heldScan_.loadPoints.Empty()) {
        for (int kind : {LP_SERVICE, LP_DRIVER})
            ClaimHeldLoadPoint(HeldLoadPointId{kind, scope, entry}, kHeldWhole);
    }
    const int oldKey = row.GetKey(0);
    const int oldType = row.GetLPType(0);
    if (!db->RemoveLoadPoint(oldKey)) return;
    std::unique_ptr<LoadPointChange> gone = NewChange();
    if (!gone) return;
    gone->details->SetDeletedValues(row.GetCommandLine(0), row.GetDisplayName(0));
    gone->details->SetLoadPointValues(oldType, entry, scope);
    AppendChange(changes, std::move(gone), oldKey, LP_CHANGE_DELETED);
    if (atRecord != 1) return;
    int key = 0;
    if (StoreLoadPoint(type, scope, entry, command, displayName, &key) != LP_CHANGE_ADDED ||
        key < 1)
        return;
    std::unique_ptr<LoadPointChange> added = NewChange();
    if (!added) return;
    added->details->SetCreatedValues(command, displayName);
    added->details->SetLoadPointValues(type, entry, scope);
    AppendChange(changes, std::move(added), key, LP_CHANGE_ADDED);
}
