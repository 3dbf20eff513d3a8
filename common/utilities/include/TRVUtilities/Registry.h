#pragma once
// Registry access for every program: single values of the types the system
// stores, subkey listing, key creation along a path, hive files, and the
// process-wide switch that decides which registry view keys are opened in.
//
// Two forms of most operations: the Reg* form works on a key the caller has
// opened and never opens or closes one itself; the root-and-path form opens
// the subkey, calls the Reg* form and closes the key again. Results are 1 for
// success and 0 for failure; outputs are left as they were on failure.

#include <windows.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

namespace TRVUtilities {

// Strict ordering of wide texts, code unit by code unit up to the first NUL,
// with only the letters A to Z folded to a to z: names that differ only in
// their ASCII case are one key.
struct NoCaseCompareFunctor {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

using StringList = std::list<std::wstring>;
using StringVector = std::vector<std::wstring>;
using StringSet = std::set<std::wstring>;
using NoCaseStringSet = std::set<std::wstring, NoCaseCompareFunctor>;

// --- Registry view -------------------------------------------------------
// While the switch is 0 every helper adds KEY_WOW64_64KEY to its access mask
// and so always works in the 64-bit view; while it is non-zero (the start
// value 1) keys open in the calling process's own view.

// Stores the new value and returns the previous one.
int SetRegistryRedirection(int value);
// The switch's current value.
int GetRegistryRedirection();
// The view flag the switch asks for: KEY_WOW64_64KEY at 0, else 0.
REGSAM GetRegistryViewFlag();
// access plus the view flag.
REGSAM WithRegistryView(REGSAM access);

// Opens root\path with the given access (the view flag is the caller's) and
// runs fn(key) on it; 0 when the key cannot be opened. The key is closed on
// every path.
template <typename Fn>
int WithOpenKey(HKEY root, const std::wstring& path, REGSAM access, Fn&& fn) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) return 0;
    UniqueRegKey hold(key);
    return fn(key);
}

// --- Open-key forms ------------------------------------------------------
// An empty value name addresses the key's default value.

// REG_SZ or REG_EXPAND_SZ of any size, unexpanded. A missing default value
// (empty name) sets text to the empty text and still returns 0.
int RegReadString(HKEY key, const std::wstring& valueName, std::wstring& text);
// Only a REG_DWORD of exactly 4 bytes.
int RegReadDWORD(HKEY key, const std::wstring& valueName, DWORD& value);
// Only REG_BINARY. On success data points to a malloc buffer of size bytes
// that the caller releases with free (a buffer also for an empty value).
int RegReadBinary(HKEY key, const std::wstring& valueName, BYTE*& data, DWORD& size);
// Only REG_MULTI_SZ; appends the strings to the list (MultiStringToList).
int RegReadMultiString(HKEY key, const std::wstring& valueName, StringList& list);

// REG_EXPAND_SZ when expand is non-zero, else REG_SZ; 2 x length + 2 bytes.
int RegWriteString(HKEY key, const std::wstring& valueName, const std::wstring& text,
                   int expand = 0);
int RegWriteDWORD(HKEY key, const std::wstring& valueName, DWORD value);
int RegWriteBinary(HKEY key, const std::wstring& valueName, const void* data, DWORD size);
// Each text and a 0 unit, then one more 0 unit; an empty list is one 0 unit.
int RegWriteMultiString(HKEY key, const std::wstring& valueName, const StringList& list);

// Add the names of the key's direct subkeys to the container (lower-case
// copies into the set when lowerCase is non-zero) and return how many names
// were enumerated, not the container's size. With recursive non-zero the
// list and vector forms also add every deeper subkey, as a path relative to
// the key ("A\B"), after the names of its parent's level.
int RegEnumSubKeys(HKEY key, StringSet& names, int lowerCase = 0);
int RegEnumSubKeys(HKEY key, StringList& names, int recursive = 0);
int RegEnumSubKeys(HKEY key, StringVector& names, int recursive = 0);

int RegGetLastWriteTime(HKEY key, FILETIME& time);

// --- Root-and-path forms -------------------------------------------------
// 0 (or an empty text, or a count of 0) when the subkey cannot be opened.

int ReadRegistryString(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                       std::wstring& text);
int ReadRegistryDword(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                      DWORD& value);
int ReadRegistryBinary(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                       BYTE*& data, DWORD& size);
int ReadRegistryMultiString(HKEY root, const std::wstring& subkeyPath,
                            const std::wstring& valueName, StringList& list);

// The writes need an existing key; they never create one.
int WriteRegistryString(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                        const std::wstring& text, int expand = 0);
int WriteRegistryDword(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                       DWORD value);
int WriteRegistryBinary(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                        const void* data, DWORD size);
int WriteRegistryMultiString(HKEY root, const std::wstring& subkeyPath,
                             const std::wstring& valueName, const StringList& list);

int DeleteRegistryValue(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName);
int RegistryKeyExists(HKEY root, const std::wstring& subkeyPath);

int EnumRegistrySubkeys(HKEY root, const std::wstring& subkeyPath, StringSet& names,
                        int lowerCase = 0);
int EnumRegistrySubkeys(HKEY root, const std::wstring& subkeyPath, StringList& names,
                        int recursive = 0);
int EnumRegistrySubkeys(HKEY root, const std::wstring& subkeyPath, StringVector& names,
                        int recursive = 0);
int EnumRegistrySubkeyNames(HKEY root, const std::wstring& subkeyPath, StringList& names);

// Opens with KEY_READ and never a view flag.
int GetRegistryLastWriteTime(HKEY root, const std::wstring& subkeyPath, FILETIME& time);

// Creates (or opens) the path one level at a time; levels made before a
// failing one stay.
int CreateRegistryKeyPath(HKEY root, const std::wstring& path);

// Need the backup / restore privileges (EnablePrivilege, Accounts.h).
int SaveRegistryKey(HKEY root, const std::wstring& subkeyPath, const std::wstring& hiveFile);
int RestoreRegistryKey(HKEY root, const std::wstring& subkeyPath, const std::wstring& hiveFile);

// --- Fixed places --------------------------------------------------------

// "ControlSet" and the number in HKLM\SYSTEM\Select "Current" (at least three
// digits), or an empty text.
std::wstring GetCurrentControlSet();
// The name GetCurrentControlSet gives for a control-set number.
std::wstring ControlSetName(DWORD number);
// The control set that "Select\Current" names when it has no key of its own
// under HKLM\SYSTEM and "CurrentControlSet" is a key there (Wine keeps
// CurrentControlSet as a key of its own and makes no ControlSet001); an empty
// text where the set is a key (Windows, where CurrentControlSet is a link to
// it) or none is selected.
std::wstring GetControlSetKeptInCurrent();
// Where a path below HKEY_LOCAL_MACHINE is read: a path whose second segment
// after "SYSTEM" names the set GetControlSetKeptInCurrent gives is read
// through "CurrentControlSet"; every other path as it is. Rows and events
// keep the set's own name, so both layouts give the same rows.
std::wstring ControlSetReadPath(const std::wstring& machinePath);
// ControlSetReadPath of "SYSTEM\" + controlSet, followed by "\" + below when
// below is not empty.
std::wstring ControlSetKeyPath(const std::wstring& controlSet, const std::wstring& below = {});
// HKLM\SOFTWARE\Microsoft\Cryptography "MachineGuid", or an empty text.
std::wstring GetMachineGuid();

// --- Value names and key names -----------------------------------------

// A value name as rows, records and windows keep it. A registry value name is
// counted and may hold NUL units, which every text that ends at a NUL would
// cut into a false name: it is kept in its written form (WrittenCountedText,
// Text.h), each NUL written "\0" and each backslash "\\" when it holds a NUL
// or the two characters "\0", every other name as it is (every name stored so
// far).
std::wstring StoredValueName(const std::wstring& name);
// The counted name a stored form stands for; 0 (name untouched) when the
// text is no form StoredValueName gives.
int ValueNameOfStored(const std::wstring& stored, std::wstring& name);
// 1 when a stored name stands for a value the registry's Win32 calls can
// reach by name (no NUL inside), with that name; else 0 (name untouched).
int Win32ValueNameOfStored(const std::wstring& stored, std::wstring& name);

// The native name of an open key ("\REGISTRY\MACHINE\..."): for a key
// opened through a registry link, the name of the key the link leads to, in
// the letter case the registry keeps; an empty text when it cannot be read.
// The predefined roots HKEY_LOCAL_MACHINE and HKEY_USERS give their names.
std::wstring RegKeyNativeName(HKEY key);

// --- String containers ---------------------------------------------------

// Appends the strings of a REG_MULTI_SZ image of size bytes: each text that
// a 0 unit ends (an empty one too), stopping at the second of two 0 units.
void MultiStringToList(const wchar_t* data, DWORD size, StringList& list);
void CopyToSet(const StringList& list, StringSet& set);
void CopyToNoCaseSet(const StringList& list, NoCaseStringSet& set);

// --- Names other parts of the system use for the operations above ---------

int RegReadString(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                  std::wstring& text);
int RegReadDWORD(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                 DWORD& value);
// RegDeleteValue is a macro of <windows.h>; this three-argument form is the
// library's DeleteRegistryValue under the same spelling.
int RegDeleteValue(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName);
void BufferToStringList(const wchar_t* data, DWORD size, StringList& list);

}  // namespace TRVUtilities
