// The list-item family: a load point that is one item of a list value (an
// item of "AppInit_DLLs", "BootExecute", "Userinit", ...). The Quarantine row
// itself is the copy: its ENTRY_NAME is the item. The list value keeps its
// registry type through removal and restore.

#include <new>

#include "Families.h"
#include "Library.h"
#include "ListValue.h"
#include "Locations.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace Pellam::detail {

namespace {

enum class ListEdit { Drop, Append };

int EditListValue(HKEY key, const std::wstring& valueName, const std::wstring& item,
                  const std::wstring& separators, ListEdit edit) {
    RegistryValue value;
    if (Registry().QueryValue(key, valueName, value) != ERROR_SUCCESS) return 0;
    ListItems items;
    if (!DecodeListValue(value, separators, items)) {
        SetLastErrorText(L"Wrong registry value type.");
        return 0;
    }
    RegistryValue updated;
    try {
        if (edit == ListEdit::Append) {
            items.push_back(item);
        } else if (!DropListItem(items, item)) {
            SetLastErrorText(L"Entry does not exist in the load point. Entry = \"" + item + L"\"");
            return 0;
        }
        updated = EncodeListValue(value.type, items);
    } catch (const std::bad_alloc&) {
        SetLastErrorText(L"Unable to allocate new value buffer.");
        return 0;
    }
    const LONG status = Registry().SetValue(key, valueName, updated);
    if (status != ERROR_SUCCESS) {
        SetLastErrorText(L"Unable to set value. Error Code = " + Decimal(status));
        return 0;
    }
    return 1;
}

void SetKeyNotOpenedText(const std::wstring& path, LONG status) {
    SetLastErrorText(L"Unable to open load point key. Path = \"" + path + L"\" Error Code = " +
                     Decimal(status));
}

constexpr REGSAM kListAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;

}  // namespace

int RemoveItemFromListValue(HKEY key, const std::wstring& valueName, const std::wstring& item,
                            const std::wstring& separators) {
    return EditListValue(key, valueName, item, separators, ListEdit::Drop);
}

int AddItemToListValue(HKEY key, const std::wstring& valueName, const std::wstring& item,
                       const std::wstring& separators) {
    return EditListValue(key, valueName, item, separators, ListEdit::Append);
}

int QuarantineListItem(const LoadPointResultTable& table, int* quarantineKey) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    const int type = table.GetLPType(0);
    const std::wstring item = table.GetEntryName(0);
    LoadPointLocation location;
    if (!GetCheckedLocation(type, item, table.GetUserID(0), location)) return 0;

    if (IsLoadPointQuarantined(table, nullptr)) {
        // A row stands for the item already: only take it out of the list again.
        RemoveListItem(table);
        return 0;
    }
    TRVUtilities::UniqueRegKey key;
    const LONG status = Registry().OpenKey(location.root, location.keyPath, kListAccess, key);
    if (status != ERROR_SUCCESS) {
        SetKeyNotOpenedText(location.keyPath, status);
        return 0;
    }
    const int newKey = AddQuarantineRecord(*db, table, std::wstring(), false);
    if (newKey <= 0) return 0;
    if (!RemoveItemFromListValue(key.get(), location.valueName, item,
                                 ListSeparatorsForType(type))) {
        // The item is still in the list: its row goes again.
        db->RemoveQuarantineEntry(newKey);
        return 0;
    }
    if (quarantineKey) *quarantineKey = newKey;
    return 1;
}

int RemoveListItem(const LoadPointResultTable& table) {
    const int type = table.GetLPType(0);
    LoadPointLocation location;
    if (!GetCheckedLocation(type, table.GetEntryName(0), table.GetUserID(0), location)) return 0;
    TRVUtilities::UniqueRegKey key;
    if (Registry().OpenKey(location.root, location.keyPath, kListAccess, key) != ERROR_SUCCESS) {
        return 0;
    }
    return RemoveItemFromListValue(key.get(), location.valueName, table.GetEntryName(0),
                                   ListSeparatorsForType(type));
}

int RestoreListItem(const QuarantineResultTable& row) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    const int type = row.GetLPType(0);
    LoadPointLocation location;
    if (!GetCheckedLocation(type, row.GetEntryName(0), row.GetUserID(0), location)) return 0;

    const bool began = db->BeginTransaction() == 1;
    bool added = false;
    TRVUtilities::UniqueRegKey key;
    const LONG status = Registry().OpenKey(location.root, location.keyPath, kListAccess, key);
    if (status != ERROR_SUCCESS) {
        SetKeyNotOpenedText(location.keyPath, status);
    } else {
        added = AddItemToListValue(key.get(), location.valueName, row.GetEntryName(0),
                                   ListSeparatorsForType(type)) == 1;
    }
    key.reset();
    return FinishRestore(*db, began, row.GetKey(0), added);
}

}  // namespace Pellam::detail
