// The Winsock provider families. A name-space provider (53, 62) is taken out
// and put back through the Winsock service-provider calls with the GUID of
// its catalog entry; a layered provider (57, 63) likewise, with the provider
// id of its entry's "PackedCatalogItem". The copy of a quarantined provider
// is its catalog-entry key tree under the quarantine backup key, named by
// RESTORE_GUID: it holds what the reinstallation needs.

#include "Families.h"
#include "Library.h"
#include "Locations.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "WinsockCatalog.h"

namespace Pellam::detail {

namespace {

const wchar_t kNameSpaceCatalog[] =
    L"\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries\\";

bool IsCatalog32(int type) {
    return type == LP_NAMESPACE_PROVIDER_WOW64 || type == LP_LAYERED_PROVIDER_WOW64;
}

bool IsCurrentControlSet(const std::wstring& controlSet) {
    return TRVUtilities::IsEqualNoCase(controlSet, CurrentControlSet()) == 0;
}

// How a provider id read from the registry came out.
enum class IdRead { Done, Missing, Malformed };

IdRead ReadProviderId(HKEY root, const std::wstring& path, GUID& id) {
    RegistryValue value;
    if (ReadValue(root, path, L"ProviderId", value) != ERROR_SUCCESS) return IdRead::Missing;
    if (value.type != REG_BINARY ||
        !TRVUtilities::GuidFromBytes(value.data.data(), static_cast<DWORD>(value.data.size()),
                                     id)) {
        return IdRead::Malformed;
    }
    return IdRead::Done;
}

IdRead ReadLayeredProvider(HKEY root, const std::wstring& path, LayeredProvider& provider) {
    RegistryValue value;
    if (ReadValue(root, path, L"PackedCatalogItem", value) != ERROR_SUCCESS) return IdRead::Missing;
    if (value.type != REG_BINARY || !DecodePackedCatalogItem(value.data, provider)) {
        return IdRead::Malformed;
    }
    return IdRead::Done;
}

// Sets the text of a failed id read; true when the id was read.
bool ReportIdRead(IdRead read) {
    if (read == IdRead::Missing) SetLastErrorText(L"Unable to get provider id.");
    if (read == IdRead::Malformed) SetLastErrorText(L"Malformed provider id.");
    return read == IdRead::Done;
}

// The location step, and for name-space providers the control-set check
// (notCurrentText is the text of a row from another control set).
bool LocateProvider(int type, const std::wstring& entryName, const std::wstring& controlSet,
                    const wchar_t* notCurrentText, LoadPointLocation& location) {
    if (!GetCheckedLocation(type, entryName, controlSet, location)) return false;
    if (notCurrentText && !IsCurrentControlSet(controlSet)) {
        SetLastErrorText(notCurrentText);
        return false;
    }
    return true;
}

// Copies the entry's key tree to a new backup subkey, adds the Quarantine
// row and takes the provider out through remove. When the removal fails the
// row and the copy go again, so no record claims a provider that is still
// installed. The result of the removal.
int QuarantineProvider(const LoadPointResultTable& table, int* quarantineKey,
                       const LoadPointLocation& location,
                       int (*remove)(const LoadPointResultTable&)) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    PrivilegeScope privileges;
    const std::wstring guid = TRVUtilities::NewGuidText();
    if (!BackupKeyTree(location, guid)) return 0;
    const int newKey = AddQuarantineRecord(*db, table, guid, false);
    if (newKey <= 0) return 0;
    if (!remove(table)) {
        if (db->RemoveQuarantineEntry(newKey)) DropBackup(guid);
        return 0;
    }
    if (quarantineKey) *quarantineKey = newKey;
    return 1;
}

// Deletes the restored row with its backup: 1, or 3 with the text when the
// row stays.
int DropRestoredRow(int quarantineKey) {
    if (Pellam::RemoveQuarantine(quarantineKey) == 1) return 1;
    SetRowNotRemovedText(quarantineKey);
    return 3;
}

bool ReadDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD& number) {
    RegistryValue value;
    if (ReadValue(root, path, name, value) != ERROR_SUCCESS || value.type != REG_DWORD ||
        value.data.size() != sizeof(DWORD)) {
        return false;
    }
    memcpy(&number, value.data.data(), sizeof(DWORD));
    return true;
}

bool ReadText(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& text) {
    RegistryValue value;
    if (ReadValue(root, path, name, value) != ERROR_SUCCESS ||
        (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) {
        return false;
    }
    std::wstring read(value.data.size() / sizeof(wchar_t), L'\0');
    if (!read.empty()) memcpy(read.data(), value.data.data(), read.size() * sizeof(wchar_t));
    const size_t end = read.find(L'\0');
    if (end != std::wstring::npos) read.resize(end);
    text = std::move(read);
    return true;
}

// The catalog position an entry name stands for (its decimal value), or 0.
DWORD PositionOf(const std::wstring& entryName) {
    if (entryName.empty() || entryName.size() > 12) return 0;
    DWORD position = 0;
    for (const wchar_t c : entryName) {
        if (c < L'0' || c > L'9') return 0;
        position = position * 10 + static_cast<DWORD>(c - L'0');
    }
    return position;
}

}  // namespace

int QuarantineNameSpaceProvider(const LoadPointResultTable& table, int* quarantineKey) {
    LoadPointLocation location;
    if (!LocateProvider(
            table.GetLPType(0), table.GetEntryName(0), table.GetUserID(0),
            L"Unable to quarantine namespace service provider entry. Not current control set.",
            location)) {
        return 0;
    }
    return QuarantineProvider(table, quarantineKey, location, RemoveNameSpaceProvider);
}

int RemoveNameSpaceProvider(const LoadPointResultTable& table) {
    LoadPointLocation location;
    if (!LocateProvider(
            table.GetLPType(0), table.GetEntryName(0), table.GetUserID(0),
            L"Unable to remove namespace service provider entry. Not current control set.",
            location)) {
        return 0;
    }
    GUID id;
    if (!ReportIdRead(ReadProviderId(location.root, location.keyPath, id))) return 0;
    const int error = Winsock().UnInstallNameSpace(IsCatalog32(table.GetLPType(0)), id);
    if (error) {
        SetLastErrorText(L"Removal of namespace provider failed: " + Decimal(error));
        return 0;
    }
    return 1;
}

int RestoreNameSpaceProvider(const QuarantineResultTable& row) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    if (!IsCurrentControlSet(row.GetUserID(0))) {
        SetLastErrorText(
            L"Unable to restore namespace service provider entry. Not current control set.");
        return 0;
    }
    const std::wstring backupPath = BackupKeyPath(row.GetRestoreGUID(0));
    NameSpaceProvider provider;
    if (backupPath.empty() ||
        !ReadText(HKEY_LOCAL_MACHINE, backupPath, L"DisplayString", provider.displayString) ||
        !ReadText(HKEY_LOCAL_MACHINE, backupPath, L"LibraryPath", provider.libraryPath) ||
        !ReadDword(HKEY_LOCAL_MACHINE, backupPath, L"SupportedNameSpace", provider.nameSpace) ||
        !ReadDword(HKEY_LOCAL_MACHINE, backupPath, L"Version", provider.version)) {
        return 0;
    }
    const IdRead idRead = ReadProviderId(HKEY_LOCAL_MACHINE, backupPath, provider.id);
    if (idRead == IdRead::Missing) return 0;
    const bool catalog32 = IsCatalog32(row.GetLPType(0));
    const bool began = db->BeginTransaction() == 1;
    int result = 0;
    if (ReportIdRead(idRead)) {
        WinsockCatalog& winsock = Winsock();
        const int started = winsock.Startup();
        if (started) {
            SetLastErrorText(L"Installation of WSA failed: " + Decimal(started));
        } else {
            const int installed = winsock.InstallNameSpace(catalog32, provider);
            if (installed) {
                SetLastErrorText(L"Installation of namespace provider failed: " +
                                 Decimal(installed));
            } else {
                // Back to its old place in the name-space order, where there is
                // one among the providers now installed.
                const long long wanted =
                    static_cast<long long>(PositionOf(row.GetEntryName(0))) - 1;
                std::vector<GUID> ids;
                if (winsock.EnumNameSpaceProviders(catalog32, ids) == 0 && wanted >= 0 &&
                    wanted < static_cast<long long>(ids.size()) - 1) {
                    std::vector<GUID> order;
                    bool present = false;
                    for (const GUID& id : ids) {
                        if (IsEqualGUID(id, provider.id)) {
                            present = true;
                        } else {
                            order.push_back(id);
                        }
                    }
                    if (present) {
                        order.insert(order.begin() + wanted, provider.id);
                        winsock.WriteNameSpaceOrder(catalog32, order);
                    }
                }
                result = DropRestoredRow(row.GetKey(0));
            }
            winsock.Cleanup();
        }
    }
    if (began) db->EndTransaction();
    return result;
}

int QuarantineLayeredProvider(const LoadPointResultTable& table, int* quarantineKey) {
    LoadPointLocation location;
    if (!LocateProvider(table.GetLPType(0), table.GetEntryName(0), table.GetUserID(0), nullptr,
                        location)) {
        return 0;
    }
    return QuarantineProvider(table, quarantineKey, location, RemoveLayeredProvider);
}

int RemoveLayeredProvider(const LoadPointResultTable& table) {
    LoadPointLocation location;
    if (!LocateProvider(table.GetLPType(0), table.GetEntryName(0), table.GetUserID(0), nullptr,
                        location)) {
        return 0;
    }
    LayeredProvider provider;
    if (!ReportIdRead(ReadLayeredProvider(location.root, location.keyPath, provider))) return 0;
    const int error =
        Winsock().DeinstallProvider(IsCatalog32(table.GetLPType(0)), provider.info.ProviderId);
    if (error) {
        SetLastErrorText(L"Removal of layered provider failed: " + Decimal(error));
        return 0;
    }
    return 1;
}

int RestoreLayeredProvider(const QuarantineResultTable& row) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    LoadPointLocation location;
    if (!GetCheckedLocation(row.GetLPType(0), row.GetEntryName(0), row.GetUserID(0), location)) {
        return 0;
    }
    const DWORD position = PositionOf(row.GetEntryName(0));
    if (position == 0) {
        SetLastErrorText(L"Invalid catalog entry name. Entry = \"" + row.GetEntryName(0) + L"\"");
        return 0;
    }
    const std::wstring backupPath = BackupKeyPath(row.GetRestoreGUID(0));
    LayeredProvider provider;
    if (backupPath.empty() ||
        !ReportIdRead(ReadLayeredProvider(HKEY_LOCAL_MACHINE, backupPath, provider))) {
        return 0;
    }
    const bool began = db->BeginTransaction() == 1;
    int result = 0;
    const int error = Winsock().InstallProvider(IsCatalog32(row.GetLPType(0)), provider, position);
    if (error) {
        SetLastErrorText(L"Installation of layered provider failed: " + Decimal(error));
    } else {
        result = DropRestoredRow(row.GetKey(0));
    }
    if (began) db->EndTransaction();
    return result;
}

}  // namespace Pellam::detail

namespace Pellam {

int GetNameSpaceServiceProviderId(const std::wstring& entryName, const std::wstring& controlSet,
                                  GUID& guid) {
    using namespace detail;
    return Guarded([&] {
        if (!IsSingleKeyName(entryName) || !IsSingleKeyName(controlSet)) return 0;
        GUID read;
        if (ReadProviderId(HKEY_LOCAL_MACHINE,
                           TRVUtilities::ControlSetReadPath(L"SYSTEM\\" + controlSet +
                                                            kNameSpaceCatalog + entryName),
                           read) != IdRead::Done) {
            return 0;
        }
        guid = read;
        return 1;
    });
}

int GetQuarantinedNameSpaceServiceProviderId(const std::wstring& restoreGuid, GUID& guid) {
    using namespace detail;
    return Guarded([&] {
        const std::wstring path = BackupKeyPath(restoreGuid);
        GUID read;
        if (path.empty() || ReadProviderId(HKEY_LOCAL_MACHINE, path, read) != IdRead::Done)
            return 0;
        guid = read;
        return 1;
    });
}

}  // namespace Pellam
