#pragma once
// Where an accepted invitation goes: the code sealed in the product key's
// admin-only subkey (the protection service enrols with it at its next
// connect), the account name plain in "tarvo_name". The earlier attachment
// is forgotten first, so the service treats the computer as not enrolled
// until it has used the new code.

#include <string>

namespace TarvoAssistant {

class IInvitationStore {
public:
    virtual ~IInvitationStore() = default;
    // Deletes tarvo_uid, tarvo_name, tarvo_access and tarvo_last_update_time;
    // a value that does not go is left.
    virtual void ForgetAttachment() = 0;
    // 1 when the code is stored sealed.
    virtual int StoreInviteCode(const std::wstring& code) = 0;
    virtual void RemoveInviteCode() = 0;
    // 1 when tarvo_name holds the name.
    virtual int StoreAccountName(const std::wstring& name) = 0;
};

// The product's key under HKEY_LOCAL_MACHINE, 64-bit view.
class RegistryInvitationStore final : public IInvitationStore {
public:
    explicit RegistryInvitationStore(std::wstring productKeyPath);

    void ForgetAttachment() override;
    int StoreInviteCode(const std::wstring& code) override;
    void RemoveInviteCode() override;
    int StoreAccountName(const std::wstring& name) override;

private:
    std::wstring productKeyPath_;
};

// Stores an accepted invitation: forgets the attachment, stores the code,
// then the name; when the name cannot be stored the code goes again, so that
// no half invitation stays. 1 when both are stored.
int StoreAcceptedInvitation(IInvitationStore& store, const std::wstring& accountName,
                            const std::wstring& inviteCode);

}  // namespace TarvoAssistant
