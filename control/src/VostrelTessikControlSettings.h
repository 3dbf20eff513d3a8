#pragma once
// The control panel's settings under HKLM "SOFTWARE\Kelmar Verozaru\Vostrel":
// the protection profile the profile page chooses, and what the console page
// shows of the management-console attachment (the account name, whether the
// computer is attached at all, remote access).
//
// Save writes only what the dialog sets, "TessikProfile" and "tarvo_access",
// never "ProgramPath": the protection service starts programs from that
// folder as SYSTEM, and a value loaded when the dialog opened would be
// written back over whatever the installer put there since.

#include <windows.h>

#include <string>

#include "TRVUtilities/AppSettings.h"
#include "VostrelUtil/TessikProfileType.h"

namespace VostrelControl {

class VostrelTessikControlSettings : public TRVUtilities::TRVAppSettings {
public:
    static constexpr const wchar_t* kProfileValue = L"TessikProfile";

    // Company "Kelmar Verozaru", no product line, product "Vostrel".
    void InitProduct();

    // TessikProfile when the value exists; tarvo_name; tarvo_access (1 only
    // when it is 1); attached when tarvo_uid is not empty. Always 1.
    int LoadSettings(HKEY key) override;
    // Writes TessikProfile (REG_DWORD) and tarvo_access (1 or 0). 1 when both
    // were written.
    int SaveSettings(HKEY key) override;
    // In place of the base's Save: the key's two values above, nothing else.
    int Save();

    int GetTessikProfile() const { return tessikProfile_; }
    void SetTessikProfile(int profile) { tessikProfile_ = profile; }
    const std::wstring& GetTarvoName() const { return tarvoName_; }
    int GetTarvoAccess() const { return tarvoAccess_; }
    void SetTarvoAccess(int access) { tarvoAccess_ = access ? 1 : 0; }
    int IsTarvoRegistered() const { return tarvoRegistered_; }

    // Detaches at once, without Save: deletes tarvo_uid, tarvo_name,
    // tarvo_access and tarvo_last_update_time. The protection service sees
    // the marker go and drops the computer from the console.
    void RemoveTarvoAccount();

private:
    // Normal, the service's own default, until a stored value says otherwise.
    int tessikProfile_ = TESSIK_PROFILE_NORMAL;
    std::wstring tarvoName_;
    int tarvoAccess_ = 0;
    int tarvoRegistered_ = 0;
};

}  // namespace VostrelControl
