#pragma once
// The library state shared by every operation, one per process: the caller's
// database connection, the quarantine folder, the last-error text and the
// process token through which the backup and restore privileges are switched
// on around the operations that need them.

#include <windows.h>

#include <new>
#include <string>

#include "Pellam/Pellam.h"

class VostrelDatabase;

namespace Pellam::detail {

void SetLastErrorText(const std::wstring& text);

// The connection InitPellam kept, or null (with the text "ERROR: Library
// not initialized." when report is set): no operation runs without one.
VostrelDatabase* Database(bool report = true);

// The folder for copies of quarantined files that InitPellam kept.
const std::wstring& QuarantineFolder();

// GetOSVersionCode of the running system, unless a test put another code in
// place (SetOsVersionCodeForTests, -1 takes the system's again).
int OsVersionCode();
void SetOsVersionCodeForTests(int code);

// The control set Windows booted from ("ControlSet" and three digits), unless
// a test put another name in place (SetCurrentControlSetForTests, an empty
// text takes the system's again).
std::wstring CurrentControlSet();
void SetCurrentControlSetForTests(const std::wstring& name);

// Enables the backup and restore privileges for its lifetime and then puts
// back the state they had before. Works on the token InitPellam opened; does
// nothing without one.
class PrivilegeScope {
public:
    PrivilegeScope();
    ~PrivilegeScope();
    PrivilegeScope(const PrivilegeScope&) = delete;
    PrivilegeScope& operator=(const PrivilegeScope&) = delete;

    // Both privileges are enabled.
    bool Enabled() const { return enabled_; }

private:
    bool enabled_ = false;
    bool adjusted_ = false;
    // The previous state of the two privileges, as AdjustTokenPrivileges
    // reports it (a TOKEN_PRIVILEGES with two entries).
    alignas(TOKEN_PRIVILEGES)
        BYTE previous_[sizeof(TOKEN_PRIVILEGES) + sizeof(LUID_AND_ATTRIBUTES)] = {};
};

// Runs an exported operation so that nothing escapes to the caller: a
// memory shortage becomes result 0 with a text.
template <typename Fn>
int Guarded(Fn&& fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        SetLastErrorText(L"Unable to allocate memory.");
    } catch (...) {
        SetLastErrorText(L"Unexpected failure.");
    }
    return 0;
}

// Decimal text of a number, for the messages.
std::wstring Decimal(long long value);

}  // namespace Pellam::detail
