#pragma once
// The readers that fill the exported data classes from an answer. The caller
// sees and deletes them through their base classes.

#include "TarvoNet/TarvoNet.h"
#include "TarvoResponse.h"

namespace TarvoNet {

class TarvoMessageKit : public TarvoMessage {
public:
    TarvoMessageKit(MessageType type, int target);
};

class TarvoMessageListKit : public TarvoMessageList {
public:
    // Appends every "Message" of "Messages" that has a type; 7 without "Messages".
    int Read(const TarvoResponse& response);
};

class TarvoClientSettingDataKit : public TarvoClientSettingData {
public:
    // Takes the last "Setting" named "profile_level" that has a value.
    void Read(const TarvoResponse& response);
};

}  // namespace TarvoNet
