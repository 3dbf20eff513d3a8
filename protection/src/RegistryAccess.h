#pragma once
// The registry calls the load-point families make, behind one small
// interface: the library uses the Win32 form below; tests put in a form that
// fails at a chosen step, to show that a half-done operation leaves the
// entry where it was. Every call works in the native 64-bit view and returns
// the registry error code (ERROR_SUCCESS when done). Value names are taken
// as the logging service stores them (TRVUtilities::StoredValueName); a
// stored name that stands for a name with a NUL inside, which no Win32 call
// can pass, fails with ERROR_INVALID_NAME and touches nothing.

#include <windows.h>

#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"

namespace Pellam::detail {

// One registry value as stored: its type and its bytes.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    bool operator==(const RegistryValue&) const = default;
};

class RegistryAccess {
public:
    virtual ~RegistryAccess() = default;

    // Opens an existing key with the given access.
    virtual LONG OpenKey(HKEY root, const std::wstring& path, REGSAM access,
                         TRVUtilities::UniqueRegKey& key);
    // Creates (or opens) the key with full access, making missing parent
    // keys too; *created tells whether the key itself is new.
    virtual LONG CreateKey(HKEY root, const std::wstring& path, TRVUtilities::UniqueRegKey& key,
                           bool* created);
    virtual LONG QueryValue(HKEY key, const std::wstring& name, RegistryValue& value);
    virtual LONG SetValue(HKEY key, const std::wstring& name, const RegistryValue& value);
    virtual LONG DeleteValue(HKEY key, const std::wstring& name);
    // Copies the values and subkeys of root\path into the open target key.
    virtual LONG CopyTree(HKEY root, const std::wstring& path, HKEY target);
    // Deletes root\path with everything below it.
    virtual LONG DeleteTree(HKEY root, const std::wstring& path);
};

// The interface the operations use: the Win32 form unless a test put
// another in place.
RegistryAccess& Registry();
// Puts another form in place (null: the Win32 form again) and returns the
// one that was in use. For tests only.
RegistryAccess* SetRegistryAccess(RegistryAccess* access);

// Convenience forms over Registry(), each opening and closing the key.
LONG ReadValue(HKEY root, const std::wstring& path, const std::wstring& name, RegistryValue& value);
// Writes into an existing key; a missing key fails.
LONG WriteValue(HKEY root, const std::wstring& path, const std::wstring& name,
                const RegistryValue& value);
LONG RemoveValue(HKEY root, const std::wstring& path, const std::wstring& name);

// Value images.
RegistryValue StringValue(const std::wstring& text, DWORD type = REG_SZ);
RegistryValue MultiStringValue(const std::vector<std::wstring>& items);

}  // namespace Pellam::detail
