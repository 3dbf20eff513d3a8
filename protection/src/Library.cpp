// Library state, InitPellam and the privilege switch.

#include "Library.h"

#include <sqlite3.h>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"

namespace Pellam {

namespace detail {

namespace {

struct LibraryState {
    VostrelDatabase* database = nullptr;
    std::wstring quarantineFolder;
    std::wstring lastError;
    TRVUtilities::UniqueHandle token;
    int osVersionOverride = -1;
    std::wstring controlSetOverride;
};

LibraryState& State() {
    static LibraryState state;
    return state;
}

const wchar_t* const kPrivileges[2] = {L"SeBackupPrivilege", L"SeRestorePrivilege"};

// Switches the named privileges on; previous receives their earlier state.
// true only when every one of them was assigned.
bool EnablePrivileges(HANDLE token, const wchar_t* const* names, DWORD count, BYTE* previous,
                      DWORD previousSize, bool& adjusted) {
    adjusted = false;
    BYTE buffer[sizeof(TOKEN_PRIVILEGES) + sizeof(LUID_AND_ATTRIBUTES)] = {};
    auto* wanted = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
    wanted->PrivilegeCount = count;
    for (DWORD i = 0; i < count; ++i) {
        if (!LookupPrivilegeValueW(nullptr, names[i], &wanted->Privileges[i].Luid)) return false;
        wanted->Privileges[i].Attributes = SE_PRIVILEGE_ENABLED;
    }
    DWORD returned = 0;
    if (!AdjustTokenPrivileges(token, FALSE, wanted, previousSize,
                               reinterpret_cast<TOKEN_PRIVILEGES*>(previous), &returned)) {
        return false;
    }
    adjusted = true;
    return ::GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

void RestorePrivileges(HANDLE token, BYTE* previous) {
    auto* state = reinterpret_cast<TOKEN_PRIVILEGES*>(previous);
    // Nothing to put back when no privilege changed.
    if (state->PrivilegeCount == 0) return;
    AdjustTokenPrivileges(token, FALSE, state, 0, nullptr, nullptr);
}

// Checks at start-up that one privilege can be switched on, leaving it as it was.
bool CanEnable(HANDLE token, const wchar_t* name) {
    BYTE previous[sizeof(TOKEN_PRIVILEGES) + sizeof(LUID_AND_ATTRIBUTES)] = {};
    bool adjusted = false;
    const bool ok = EnablePrivileges(token, &name, 1, previous, sizeof(previous), adjusted);
    if (adjusted) RestorePrivileges(token, previous);
    return ok;
}

}  // namespace

void SetLastErrorText(const std::wstring& text) {
    State().lastError = text;
}

VostrelDatabase* Database(bool report) {
    if (!State().database && report) SetLastErrorText(L"ERROR: Library not initialized.");
    return State().database;
}

const std::wstring& QuarantineFolder() {
    return State().quarantineFolder;
}

int OsVersionCode() {
    const int code = State().osVersionOverride;
    return code >= 0 ? code : TRVUtilities::GetOSVersionCode();
}

void SetOsVersionCodeForTests(int code) {
    State().osVersionOverride = code;
}

std::wstring CurrentControlSet() {
    const std::wstring& name = State().controlSetOverride;
    return name.empty() ? TRVUtilities::GetCurrentControlSet() : name;
}

void SetCurrentControlSetForTests(const std::wstring& name) {
    State().controlSetOverride = name;
}

std::wstring Decimal(long long value) {
    return TRVUtilities::Int64ToTextW(value);
}

PrivilegeScope::PrivilegeScope() {
    HANDLE token = State().token.get();
    if (!token) return;
    enabled_ = EnablePrivileges(token, kPrivileges, 2, previous_, sizeof(previous_), adjusted_);
}

PrivilegeScope::~PrivilegeScope() {
    if (adjusted_) RestorePrivileges(State().token.get(), previous_);
}

}  // namespace detail

int InitPellam(VostrelDatabase* database, const std::wstring& quarantineFolder) {
    using namespace detail;
    return Guarded([&] {
        TRVUtilities::UniqueHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                              token.put())) {
            SetLastErrorText(L"ERROR: Unable to access process token.");
            return 0;
        }
        // Only checked here: the privileges stay off until an operation needs them.
        if (!CanEnable(token.get(), kPrivileges[0])) {
            SetLastErrorText(L"ERROR: Unable to set backup privilege.");
            return 0;
        }
        if (!CanEnable(token.get(), kPrivileges[1])) {
            SetLastErrorText(L"ERROR: Unable to set restore privilege.");
            return 0;
        }
        State().token = std::move(token);
        // The caller's connection was opened by the caller's own copy of
        // SQLite; this module's copy runs its statements and must have set
        // up its mutex, memory and cache methods first (a no-op when the
        // library is linked into the caller itself).
        if (sqlite3_initialize() != SQLITE_OK) {
            SetLastErrorText(L"ERROR: Unable to initialize the database engine.");
            return 0;
        }
        State().database = database;
        if (!database) return 0;
        State().quarantineFolder = quarantineFolder;
        return 1;
    });
}

const std::wstring& GetLastError() {
    return detail::State().lastError;
}

}  // namespace Pellam
