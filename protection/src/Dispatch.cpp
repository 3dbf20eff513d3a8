// The dispatch of a load point to its handler family by LoadPointType, and
// the exported load-point operations built on it.
//

#include "Dispatch.h"

#include <span>

#include "Families.h"
#include "Library.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace Pellam {

namespace detail {

namespace {

// The logon user interface and the logon shell: the value is quarantined and
// then reset to its default, whose result is returned. A value that already
// holds its default is reset all the same; one whose quarantine failed is
// left alone, since resetting it would lose it without a copy.
int QuarantineThenDefault(const LoadPointResultTable& table, int* quarantineKey) {
    int newKey = 0;
    const QuarantineOutcome outcome = QuarantineValue(table, &newKey);
    if (outcome == QuarantineOutcome::Failed) return 0;
    const int reset = SetListToDefault(table);
    if (outcome == QuarantineOutcome::AtDefault) return reset;
    if (quarantineKey) *quarantineKey = newKey;
    if (!reset) {
        // Out of effect with its row and copy, but the default is not written.
        SetLastErrorText(L"Unable to set load point to its default value.");
        return 3;
    }
    return reset;
}

// Before Windows Vista the logon user interface goes back to its default;
// later systems have none and the value is deleted.
int RemoveLogonUserInterface(const LoadPointResultTable& table) {
    return OsVersionCode() < 9 ? SetListToDefault(table) : RemoveValueEntry(table);
}

const int kValueTypes[] = {LP_RUN,
                           LP_RUN_ONCE,
                           LP_USER_RUN,
                           LP_USER_RUN_ONCE,
                           LP_POLICY_RUN,
                           LP_USER_POLICY_RUN,
                           LP_SHELL_DELAY_LOAD,
                           LP_SHARED_TASK_SCHEDULER,
                           LP_RUN_WOW64,
                           LP_RUN_ONCE_WOW64,
                           LP_POLICY_RUN_WOW64,
                           LP_SHELL_DELAY_LOAD_WOW64,
                           LP_SHARED_TASK_SCHEDULER_WOW64,
                           LP_IE_TOOLBAR,
                           LP_IE_TOOLBAR_WOW64,
                           LP_USER_WINLOGON_SHELL,
                           LP_SHELL_EXECUTE_HOOK,
                           LP_SHELL_EXECUTE_HOOK_WOW64,
                           LP_USER_URL_SEARCH_HOOK,
                           LP_USER_SCREEN_SAVER};
const int kListTypesWithDefault[] = {LP_USERINIT, LP_APPINIT_DLLS, LP_USERINIT_WOW64,
                                     LP_APPINIT_DLLS_WOW64, LP_BOOT_EXECUTE};
const int kListTypes[] = {LP_USER_WINDOWS_LOAD,       LP_SECURITY_PROVIDERS,
                          LP_AUTHENTICATION_PACKAGES, LP_NOTIFICATION_PACKAGES,
                          LP_SECURITY_PACKAGES,       LP_RDP_STARTUP_PROGRAMS,
                          LP_NETWORK_PROVIDER};
const int kKeyTypes[] = {LP_WINLOGON_NOTIFY,
                         LP_SERVICE,
                         LP_BHO,
                         LP_WINLOGON_NOTIFY_WOW64,
                         LP_BHO_WOW64,
                         LP_DRIVER,
                         LP_PROTOCOL_FILTER,
                         LP_PROTOCOL_HANDLER,
                         LP_ICON_OVERLAY,
                         LP_ICON_OVERLAY_WOW64,
                         LP_IMAGE_DEBUGGER,
                         LP_IMAGE_DEBUGGER_WOW64,
                         LP_PRINT_MONITOR,
                         LP_ACTIVE_SETUP,
                         LP_ACTIVE_SETUP_WOW64,
                         LP_IE_EXTENSION,
                         LP_IE_EXTENSION_WOW64,
                         LP_USER_IE_EXTENSION,
                         LP_PROTOCOL_FILTER_WOW64,
                         LP_PROTOCOL_HANDLER_WOW64};
const int kLogonUserInterfaceTypes[] = {LP_UIHOST, LP_UIHOST_WOW64};
const int kLogonShellTypes[] = {LP_WINLOGON_SHELL, LP_WINLOGON_SHELL_WOW64};

const int kFileTypes[] = {LP_COMMON_STARTUP_FOLDER, LP_USER_STARTUP_FOLDER};
const int kTaskTypes[] = {LP_SCHEDULED_TASK, LP_SCHEDULED_TASK_WOW64};
const int kNameSpaceTypes[] = {LP_NAMESPACE_PROVIDER_WOW64, LP_NAMESPACE_PROVIDER};
const int kLayeredTypes[] = {LP_LAYERED_PROVIDER_WOW64, LP_LAYERED_PROVIDER};

struct FamilyRow {
    FamilyHandlers handlers;
    std::span<const int> types;
};

const FamilyRow kFamilies[] = {
    {{"value", QuarantineValueEntry, RemoveValueEntry, nullptr, RestoreValueEntry}, kValueTypes},
    {{"list item with default", QuarantineListItem, RemoveListItem, SetListToDefault,
      RestoreListItem},
     kListTypesWithDefault},
    {{"list item", QuarantineListItem, RemoveListItem, nullptr, RestoreListItem}, kListTypes},
    {{"key", QuarantineKeyEntry, RemoveKeyEntry, nullptr, RestoreKeyEntry}, kKeyTypes},
    {{"logon user interface", QuarantineThenDefault, RemoveLogonUserInterface, SetListToDefault,
      RestoreValueEntry},
     kLogonUserInterfaceTypes},
    {{"logon shell", QuarantineThenDefault, SetListToDefault, SetListToDefault, RestoreValueEntry},
     kLogonShellTypes},
    {{"startup-folder file", QuarantineFileEntry, RemoveFileEntry, nullptr, RestoreFileEntry},
     kFileTypes},
    {{"scheduled task", QuarantineScheduledTask, RemoveScheduledTask, nullptr,
      RestoreScheduledTask},
     kTaskTypes},
    {{"name-space provider", QuarantineNameSpaceProvider, RemoveNameSpaceProvider, nullptr,
      RestoreNameSpaceProvider},
     kNameSpaceTypes},
    {{"layered provider", QuarantineLayeredProvider, RemoveLayeredProvider, nullptr,
      RestoreLayeredProvider},
     kLayeredTypes},
};

}  // namespace

const FamilyHandlers* FamilyOfType(int type) {
    for (const auto& family : kFamilies) {
        for (const int member : family.types) {
            if (member == type) return &family.handlers;
        }
    }
    return nullptr;
}

int DispatchLoadPointHandler(int loadPointKey, Operation operation, int* quarantineKey) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    LoadPointResultTable table;
    if (!db->FindLoadPointEntry(loadPointKey, table)) {
        SetLastErrorText(L"Unable to locate load point entry. Key = " + Decimal(loadPointKey));
        return 0;
    }
    const int type = table.GetLPType(0);
    const FamilyHandlers* family = FamilyOfType(type);
    if (family) {
        switch (operation) {
            case Operation::Quarantine:
                if (family->quarantine) return family->quarantine(table, quarantineKey);
                break;
            case Operation::Remove:
                if (family->remove) return family->remove(table);
                break;
            case Operation::SetToDefault:
                if (family->setToDefault) return family->setToDefault(table);
                break;
        }
    }
    SetLastErrorText(L"Unhandled load point type. Type = " + Decimal(type));
    return 0;
}

}  // namespace detail

PellamResult QuarantineLoadPoint(int loadPointKey, int* quarantineKey) {
    return detail::Guarded([&] {
        return detail::DispatchLoadPointHandler(loadPointKey, detail::Operation::Quarantine,
                                                quarantineKey);
    });
}

PellamResult RemoveLoadPoint(int loadPointKey) {
    return detail::Guarded([&] {
        return detail::DispatchLoadPointHandler(loadPointKey, detail::Operation::Remove, nullptr);
    });
}

PellamResult SetLoadPointToDefault(int loadPointKey) {
    return detail::Guarded([&] {
        return detail::DispatchLoadPointHandler(loadPointKey, detail::Operation::SetToDefault,
                                                nullptr);
    });
}

PellamResult RestoreLoadPoint(int quarantineKey) {
    using namespace detail;
    return OnQuarantineRow(
        quarantineKey, [](VostrelDatabase&, const QuarantineResultTable& row, int) {
            const int type = row.GetLPType(0);
            const FamilyHandlers* family = FamilyOfType(type);
            if (!family || !family->restore) {
                SetLastErrorText(L"Unhandled quarantine type. Type = " + Decimal(type));
                return 0;
            }
            const int result = family->restore(row);
            // Every entry put back is announced to the protection service, so
            // that its return is approved once instead of quarantined again.
            if (result != 0) RecordRestoredEntry(type, row.GetEntryName(0), row.GetCommandLine(0));
            return result;
        });
}

}  // namespace Pellam
