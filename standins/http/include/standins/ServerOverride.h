#pragma once
// Points one outside server at the stand-in: a REG_SZ override value
// ("host" or "host:port", names in TRVUtilities/ServerAddress.h) under
// HKLM\SOFTWARE\Kelmar Verozaru\Vostrel, deleted again (or what was there
// put back) when the object goes. Tests that use it hold the hklm_vostrel lock.

#include <windows.h>

#include <string>

namespace standins {

class ServerOverride {
public:
    ServerOverride(const wchar_t* valueName, const std::wstring& value);
    ~ServerOverride();
    ServerOverride(const ServerOverride&) = delete;
    ServerOverride& operator=(const ServerOverride&) = delete;

    // The value was written.
    bool Applied() const { return applied_; }

private:
    std::wstring name_;
    bool applied_ = false;
    bool hadValue_ = false;
    std::wstring oldValue_;
};

}  // namespace standins
