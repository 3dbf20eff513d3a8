#include <cstdlib>
#include <list>
#include <memory>

#include "TRVUtilities/Text.h"
#include "TarvoKits.h"

namespace TarvoNet {

// --- TarvoMessage -----------------------------------------------------------

TarvoMessage::TarvoMessage() : type_(None), target_(0) {}
TarvoMessage::~TarvoMessage() = default;

TarvoMessage::MessageType TarvoMessage::GetType() const {
    return type_;
}
int TarvoMessage::GetTarget() const {
    return target_;
}
void TarvoMessage::SetMessageType(MessageType type) {
    type_ = type;
}
void TarvoMessage::SetTarget(int target) {
    target_ = target;
}

TarvoMessageKit::TarvoMessageKit(MessageType type, int target) {
    SetMessageType(type);
    SetTarget(target);
}

// --- TarvoMessageList -------------------------------------------------------

TarvoMessageList::TarvoMessageList() = default;

TarvoMessageList::~TarvoMessageList() {
    for (TarvoMessage* message : messages_) delete message;
}

const TarvoMessage& TarvoMessageList::GetAt(size_t index) const {
    return *messages_[index];
}
unsigned long long TarvoMessageList::GetCount() const {
    return messages_.size();
}
int TarvoMessageList::IsEmpty() const {
    return messages_.empty() ? 1 : 0;
}
void TarvoMessageList::AddMessage(TarvoMessage* message) {
    std::unique_ptr<TarvoMessage> owned(message);
    messages_.push_back(owned.get());
    owned.release();
}

int TarvoMessageListKit::Read(const TarvoResponse& response) {
    const TiXmlElement* messages = response.FindChild("Messages");
    if (!messages) return TarvoBadData;
    for (const TiXmlElement* item = messages->FirstChildElement("Message"); item;
         item = item->NextSiblingElement("Message")) {
        const int type = LeadingInt(item->Attribute("type"));
        // A message without a command is nothing the service could carry out.
        if (type == 0) continue;
        AddMessage(new TarvoMessageKit(static_cast<TarvoMessage::MessageType>(type),
                                       LeadingInt(item->Attribute("target"))));
    }
    return TarvoSuccess;
}

// --- TarvoResponseList ------------------------------------------------------

int TarvoResponseList::ParseRawList(const std::wstring& text) {
    values_.clear();
    if (text.empty()) return 0;
    std::list<std::wstring> pieces;
    TRVUtilities::SplitText(text, L',', pieces);
    for (const std::wstring& piece : pieces) {
        const int value = _wtoi(piece.c_str());
        if (value == 0 && piece != L"0") return 1;
        values_.push_back(value);
    }
    return 0;
}

int TarvoResponseList::GetAt(size_t index) const {
    return values_[index];
}
unsigned long long TarvoResponseList::GetCount() const {
    return values_.size();
}
int TarvoResponseList::IsEmpty() const {
    return values_.empty() ? 1 : 0;
}

// --- TarvoClientSettingData -------------------------------------------------

TarvoClientSettingData::TarvoClientSettingData() : level_(TESSIK_PROFILE_NONE) {}
TarvoClientSettingData::~TarvoClientSettingData() = default;

TessikProfileType TarvoClientSettingData::GetGroupProfileLevel() const {
    return level_;
}
void TarvoClientSettingData::SetGroupProfileLevel(int level) {
    level_ = level < TESSIK_PROFILE_NONE || level > TESSIK_PROFILE_ELEVATED
                 ? TESSIK_PROFILE_NONE
                 : static_cast<TessikProfileType>(level);
}

void TarvoClientSettingDataKit::Read(const TarvoResponse& response) {
    const TiXmlElement* settings = response.FindChild("Settings");
    if (!settings) return;
    for (const TiXmlElement* item = settings->FirstChildElement("Setting"); item;
         item = item->NextSiblingElement("Setting")) {
        const char* name = item->Attribute("name");
        if (!name || std::string(name) != "profile_level") continue;
        const char* value = item->Attribute("value");
        if (!value || !*value) continue;
        // long is 32 bits here: the level is taken whole, the setter bounds it.
        SetGroupProfileLevel(static_cast<int>(std::strtol(value, nullptr, 10)));
    }
}

// --- TarvoEnrollResultData --------------------------------------------------

const std::wstring& TarvoEnrollResultData::GetTarvoClientUID() const {
    return clientUid_;
}
const std::wstring& TarvoEnrollResultData::GetTarvoAccountUID() const {
    return accountUid_;
}
const std::wstring& TarvoEnrollResultData::GetTarvoAccountName() const {
    return accountName_;
}
void TarvoEnrollResultData::SetTarvoClientUID(const std::wstring& uid) {
    clientUid_ = uid;
}
void TarvoEnrollResultData::SetTarvoAccountUID(const std::wstring& uid) {
    accountUid_ = uid;
}
void TarvoEnrollResultData::SetTarvoAccountName(const std::wstring& name) {
    accountName_ = name;
}

}  // namespace TarvoNet
