#pragma once
// The protection profile of the protection service; stored in the registry
// and in alerts, so the numbers are fixed.

enum TessikProfileType : int {
    TESSIK_PROFILE_NONE = -1,
    TESSIK_PROFILE_OFF = 0,
    TESSIK_PROFILE_LOCKDOWN = 1,
    TESSIK_PROFILE_NORMAL = 2,
    TESSIK_PROFILE_ELEVATED = 3,
};
