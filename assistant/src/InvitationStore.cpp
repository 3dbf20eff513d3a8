#include "InvitationStore.h"

#include <windows.h>

#include <utility>

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "TRVUtilities/Registry.h"

namespace TarvoAssistant {

RegistryInvitationStore::RegistryInvitationStore(std::wstring productKeyPath)
    : productKeyPath_(std::move(productKeyPath)) {}

void RegistryInvitationStore::ForgetAttachment() {
    for (const wchar_t* name : {kTarvoUidValue, kTarvoNameValue, kTarvoAccessValue,
                                kTarvoLastUpdateTimeValue})
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, productKeyPath_, name);
}

int RegistryInvitationStore::StoreInviteCode(const std::wstring& code) {
    if (!ConsoleSecrets(productKeyPath_).Write(ConsoleSecrets::InviteCode, code)) return 0;
    // A plain code an older assistant left would be sealed over this one at
    // the service's next connect.
    TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, productKeyPath_, kTarvoInviteCodeValue);
    return 1;
}

void RegistryInvitationStore::RemoveInviteCode() {
    ConsoleSecrets(productKeyPath_).Erase(ConsoleSecrets::InviteCode);
}

int RegistryInvitationStore::StoreAccountName(const std::wstring& name) {
    return TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, productKeyPath_, kTarvoNameValue,
                                             name)
               ? 1
               : 0;
}

int StoreAcceptedInvitation(IInvitationStore& store, const std::wstring& accountName,
                            const std::wstring& inviteCode) {
    store.ForgetAttachment();
    if (!store.StoreInviteCode(inviteCode)) return 0;
    if (!store.StoreAccountName(accountName)) {
        store.RemoveInviteCode();
        return 0;
    }
    return 1;
}

}  // namespace TarvoAssistant
