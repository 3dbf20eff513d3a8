#include "TarvoLink.h"

#include <utility>

#include "PrivateFolder.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TarvoNet/TarvoNet.h"
#include "TarvoReports.h"
#include "service/TessikService.h"
#include "service/TessikSettings.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/Publishers.h"
#include "VostrelUtil/VostrelAlert.h"
#include "VostrelUtil/WholeProgram.h"

using TarvoNet::TarvoMessage;
using TarvoNet::TarvoResult;
using TRVUtilities::UniqueFile;
using TRVUtilities::UniqueHandle;

namespace {

constexpr int kConsoleQuarantineReason = 4;

bool IsTransportFailure(int result) {
    return result == TarvoNet::TarvoConnectFailed || result == TarvoNet::TarvoSendFailed ||
           result == TarvoNet::TarvoEmptyAnswer;
}

// Why a client update download was not taken, for the log.
const wchar_t* UpdateDownloadFailure(int result) {
    switch (result) {
        case TarvoNet::TarvoDownloadIncomplete:
            return L"the answer was cut off or broken before its end.";
        case TarvoNet::TarvoDownloadWriteFailed:
        case TarvoNet::TarvoDownloadOpenFailed:
            return L"the file could not be written to the patch folder.";
        case TarvoNet::TarvoEmptyAnswer:
            return L"the answer was empty.";
        case TarvoNet::TarvoAnswerTooLarge:
            return L"the answer was larger than an update may be.";
        case TarvoNet::TarvoDeadlinePassed:
            return L"the download did not end within its deadline.";
        default:
            return L"the download failed.";
    }
}

// The last write of a file; 0 when it cannot be read.
int LastWriteOf(const std::wstring& path, FILETIME& time) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    time = data.ftLastWriteTime;
    return 1;
}

}  // namespace

TarvoLinkPlace TarvoLinkPlace::FromSettings(const VostrelTessikSettings& settings) {
    TarvoLinkPlace place;
    place.productKeyPath = settings.GetKeyPath();
    place.host = settings.GetTarvoHost();
    place.pathPrefix = settings.GetTarvoPath();
    place.reportFolder = settings.GetDataFolder() + L"\\" + kPrivateFolderName;
    place.programFolder = settings.GetProgramPath();
    return place;
}

TarvoLink::TarvoLink(const TarvoLinkPlace& place, VostrelDatabase& database,
                     RatingDatabase& ratingDatabase, TRVUtilities::TRVLog& log,
                     TarvoUidNotes& notes)
    : place_(place),
      database_(database),
      ratingDatabase_(ratingDatabase),
      log_(log),
      notes_(notes),
      secrets_(place.productKeyPath),
      control_(std::make_unique<TarvoNet::TarvoNetControl>(kTessikUserAgent, place.host,
                                                           place.pathPrefix)) {
    reports_ = std::make_unique<TarvoReports>(*control_, database_, ratingDatabase_,
                                              place_.reportFolder, place_.programFolder, log_);
    LoadIdentity();
}

TarvoLink::~TarvoLink() = default;

// --- registry ----------------------------------------------------------------

DWORD TarvoLink::ReadDword(const wchar_t* name) const {
    DWORD value = 0;
    if (!TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, place_.productKeyPath, name, value))
        return 0;
    return value;
}

std::wstring TarvoLink::ReadString(const wchar_t* name) const {
    std::wstring text;
    if (!TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, place_.productKeyPath, name, text))
        text.clear();
    return text;
}

int TarvoLink::WriteString(const wchar_t* name, const std::wstring& value) const {
    return TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, place_.productKeyPath, name,
                                             value);
}

void TarvoLink::DeleteValue(const wchar_t* name) const {
    TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, place_.productKeyPath, name);
}

TarvoIds TarvoLink::CurrentIds() const {
    return TarvoIds{accountUID_, clientUID_};
}

// --- identity ----------------------------------------------------------------

void TarvoLink::LoadIdentity() {
    clientUID_.clear();
    accountUID_.clear();
    accountName_ = ReadString(kTarvoNameValue);
    marker_ = ReadString(kTarvoUidValue);
    if (marker_.empty()) {
        // Detached (by the console, the control panel or a new invitation):
        // sealed ids without the marker belong to no attachment.
        secrets_.Erase(ConsoleSecrets::ClientUid);
        secrets_.Erase(ConsoleSecrets::AccountUid);
        DeleteValue(kTarvoAccountUidValue);
        return;
    }
    if (!ReadStoredConsoleIdentity(place_.productKeyPath, clientUID_, accountUID_)) {
        clientUID_.clear();
        accountUID_.clear();
        log_.Write(L"Error: The stored Tarvo identity cannot be read.", 1, 1, 1);
    }
}

void TarvoLink::Reload() {
    messages_.reset();
    connected_ = 0;
    LoadIdentity();
}

void TarvoLink::WriteMarker() {
    notes_.Note(kTarvoAttachedMarker);
    if (!WriteString(kTarvoUidValue, kTarvoAttachedMarker)) {
        log_.Write(L"Error: Unable to write tarvo_uid.", 1, 1, 1);
        return;
    }
    marker_ = kTarvoAttachedMarker;
    // The account id is sealed now; no plain copy stays.
    DeleteValue(kTarvoAccountUidValue);
}

int TarvoLink::SealIds(const std::wstring& clientUid, const std::wstring& accountUid) {
    if (secrets_.Write(ConsoleSecrets::ClientUid, clientUid) &&
        (accountUid.empty() ? secrets_.Erase(ConsoleSecrets::AccountUid)
                            : secrets_.Write(ConsoleSecrets::AccountUid, accountUid)))
        return 1;
    log_.Write(L"Error: Unable to seal the Tarvo identity.", 1, 1, 1);
    return 0;
}

void TarvoLink::MovePlainValues() {
    struct Plain {
        const wchar_t* value;
        ConsoleSecrets::Item item;
    } codes[] = {{kTarvoEnrollCodeValue, ConsoleSecrets::EnrollCode},
                 {kTarvoInviteCodeValue, ConsoleSecrets::InviteCode}};
    for (const Plain& code : codes) {
        // An empty value is no code: it is left alone and counts as absent.
        std::wstring text = ReadString(code.value);
        if (text.empty()) continue;
        if (secrets_.Write(code.item, text))
            DeleteValue(code.value);
        else
            log_.Write(std::wstring(L"Error: Unable to seal ") + code.value + L".", 1, 1, 1);
    }

    if (marker_.empty()) return;
    if (marker_ == kTarvoAttachedMarker) {
        // A plain account id an older install left beside the marker.
        DeleteValue(kTarvoAccountUidValue);
        return;
    }
    // An older install kept the ids in plain values.
    if (SealIds(clientUID_, accountUID_)) WriteMarker();
}

int TarvoLink::Enrol() {
    std::wstring code;
    ConsoleSecrets::Item used = ConsoleSecrets::EnrollCode;
    if (!secrets_.Read(ConsoleSecrets::EnrollCode, code) || code.empty()) {
        code.clear();
        used = ConsoleSecrets::InviteCode;
        if (!secrets_.Read(ConsoleSecrets::InviteCode, code) || code.empty()) return 0;
    }
    TarvoNet::TarvoEnrollResultData data;
    TarvoResult result = used == ConsoleSecrets::EnrollCode
                             ? control_->EnrollSystem(code, data)
                             : control_->AcceptInvitation(code, data);
    ::SecureZeroMemory(code.data(), code.size() * sizeof(wchar_t));
    if (result != TarvoNet::TarvoSuccess) {
        log_.Write(L"Error: Enroll Failed. " + std::to_wstring(static_cast<int>(result)), 1, 1, 1);
        return 0;
    }
    // Sealed ids first, the marker after them: a stop in between leaves ids
    // without a marker, which the next start discards, and the code, which
    // enrols again.
    if (!SealIds(data.GetTarvoClientUID(), data.GetTarvoAccountUID())) return 0;
    clientUID_ = data.GetTarvoClientUID();
    accountUID_ = data.GetTarvoAccountUID();
    accountName_ = data.GetTarvoAccountName();
    if (!WriteString(kTarvoNameValue, accountName_))
        log_.Write(L"Error: Unable to write tarvo_name.", 1, 1, 1);
    WriteMarker();
    secrets_.Erase(used);

    VostrelUtil::VostrelTarvoAlert alert;
    alert.SetTarvoAttachValues(accountName_);
    alert.Save(&database_);
    return 1;
}

int TarvoLink::Connect() {
    connected_ = 0;
    MovePlainValues();
    if (clientUID_.empty() && !Enrol()) return 0;

    TarvoResult result = control_->SendSystemSettings(
        accountUID_, clientUID_, kClientVersionText, ReadDword(kTarvoAccessValue),
        ReadDword(VostrelTessikSettings::kProfileValue));
    if (result == TarvoNet::TarvoSuccess) {
        connected_ = 1;
        return 1;
    }
    RequestFailed(result, L"Error: Send System Settings Failed. ");
    return 0;
}

void TarvoLink::RemoveAccount() {
    // The deletion comes back as a change of tarvo_uid; noted first, so the
    // dispatch takes it for the service's own.
    notes_.Note(L"");
    for (const wchar_t* name : {kTarvoUidValue, kTarvoAccountUidValue, kTarvoNameValue,
                                kTarvoAccessValue, kTarvoLastUpdateTimeValue})
        DeleteValue(name);
    secrets_.Erase(ConsoleSecrets::ClientUid);
    secrets_.Erase(ConsoleSecrets::AccountUid);
    connected_ = 0;
}

// --- requests ----------------------------------------------------------------

void TarvoLink::NoteTransportResult(int result) {
    if (IsTransportFailure(result)) connected_ = 0;
}

int TarvoLink::HandleRevocation(int result) {
    if (result != TarvoNet::TarvoRevoked) return 0;
    log_.Write(L"Notice: Tarvo UID revoked.", 1, 1, 1);
    RemoveAccount();
    return 1;
}

void TarvoLink::RequestFailed(int result, const wchar_t* message) {
    if (HandleRevocation(result)) return;
    log_.Write(message + std::to_wstring(result), 1, 1, 1);
    NoteTransportResult(result);
}

int TarvoLink::FetchProfileLevel(int& level) {
    TarvoNet::TarvoClientSettingData* settings = nullptr;
    TarvoResult result = control_->RequestTarvoClientSettings(accountUID_, clientUID_, &settings);
    if (result == TarvoNet::TarvoSuccess && settings) {
        std::unique_ptr<TarvoNet::TarvoClientSettingData> owned(settings);
        level = static_cast<int>(owned->GetGroupProfileLevel());
        return 1;
    }
    RequestFailed(result, L"Error: Request Tarvo Settings Failed. ");
    return 0;
}

int TarvoLink::FetchMessages() {
    messages_.reset();
    TarvoNet::TarvoMessageList* list = nullptr;
    TarvoResult result = control_->RequestTarvoMessages(accountUID_, clientUID_, &list);
    if (result == TarvoNet::TarvoSuccess && list) {
        messages_.reset(list);
        return 1;
    }
    RequestFailed(result, L"Error: Request Tarvo Message Failed. ");
    return 0;
}

size_t TarvoLink::HeldMessageCount() const {
    return messages_ ? static_cast<size_t>(messages_->GetCount()) : 0;
}

void TarvoLink::ExecuteFetchedMessages(ITessikActions& actions) {
    // Executed once: a list is never carried out a second time.
    std::unique_ptr<TarvoNet::TarvoMessageList> list = std::move(messages_);
    if (!list) return;
    std::vector<int> rerated;
    int updateAsked = 0;
    std::wstring update;
    for (size_t i = 0; i < static_cast<size_t>(list->GetCount()); ++i) {
        const TarvoMessage& message = list->GetAt(i);
        int target = message.GetTarget();
        switch (message.GetType()) {
            case TarvoMessage::QuarantineLoadPoint:
                actions.QuarantineLoadPoint(target, kConsoleQuarantineReason);
                break;
            case TarvoMessage::RestoreQuarantineItem:
                actions.RestoreQuarantineItem(target);
                break;
            case TarvoMessage::RemoveLoadPoint:
                actions.RemoveLoadPoint(target);
                break;
            case TarvoMessage::DeleteQuarantineItem:
                actions.DeleteQuarantineItem(target, kConsoleQuarantineReason);
                break;
            case TarvoMessage::ReevaluateLoadPoint:
                actions.RerateLoadPoint(target);
                rerated.push_back(target);
                break;
            case TarvoMessage::InstallClientUpdate: {
                // The last such message decides.
                updateAsked = 1;
                update.clear();
                if (!FetchClientUpdate(update)) update.clear();
                break;
            }
            default:
                break;
        }
    }
    // An update whose download came incomplete is asked for again at the
    // next poll, without waiting for the console to order it again.
    if (!updateAsked && updateOwed_) {
        updateAsked = 1;
        if (!FetchClientUpdate(update)) update.clear();
    }
    if (!rerated.empty()) {
        actions.SurveyAndEvaluatePending();
        reports_->UploadEvalReports(CurrentIds(), rerated, connected_);
    }
    if (updateAsked && !update.empty()) StartClientUpdate(update);
}

int TarvoLink::FetchClientUpdate(std::wstring& path) {
    // "No update" leaves the control's path at an earlier download: only a
    // file this request wrote counts.
    const std::wstring before = control_->GetTarvoUpdateDownloadPath();
    FILETIME beforeTime{};
    int hadBefore = LastWriteOf(before, beforeTime);
    TarvoResult result = control_->RequestTarvoClientUpdate(clientUID_, kClientVersion);
    if (result != TarvoNet::TarvoSuccess) {
        // An offered update whose download was not taken is said as such:
        // nothing of it was kept, so nothing is started or judged later.
        const TarvoResult download = control_->GetTarvoUpdateDownloadResult();
        if (download != TarvoNet::TarvoSuccess)
            log_.Write(std::wstring(L"Error: The Tarvo client update was not taken: ") +
                           UpdateDownloadFailure(download) + L" " + std::to_wstring(download),
                       1, 1, 1);
        if (download == TarvoNet::TarvoDownloadIncomplete) updateOwed_ = 1;
        return 0;
    }
    // The console answered: an update it offered came (whether whole is
    // judged before it starts), or there is none.
    updateOwed_ = 0;
    const std::wstring& after = control_->GetTarvoUpdateDownloadPath();
    FILETIME afterTime{};
    int hasAfter = LastWriteOf(after, afterTime);
    path.clear();
    if (hasAfter &&
        (after != before || !hadBefore || ::CompareFileTime(&afterTime, &beforeTime) != 0))
        path = after;
    return 1;
}

int TarvoLink::StartClientUpdate(const std::wstring& path) {
    // Held open against writing and deletion from the check to the start, so
    // the file that starts is the file that was checked.
    UniqueFile held(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) {
        log_.Write(L"Error: The Tarvo client update cannot be opened. " +
                       std::to_wstring(::GetLastError()),
                   1, 1, 1);
        return 0;
    }
    // The file is let go before it is deleted; the line says why it went.
    auto discard = [&](const std::wstring& why) {
        held.reset();
        log_.Write(why + path, 1, 1, 1);
        if (!::DeleteFileW(path.c_str()))
            log_.Write(L"Error: Unable to delete the Tarvo client update. " +
                           std::to_wstring(::GetLastError()),
                       1, 1, 1);
        return 0;
    };
    // A program cut short (a server may end a dead worker's half with a
    // clean close, or with a length equal to the half) is no foreign file:
    // it goes, and the update is asked for again.
    if (VostrelUtil::JudgeProgramShape(held.get()) == VostrelUtil::ProgramShape::Cut) {
        updateOwed_ = 1;
        return discard(L"Error: The Tarvo client update download is incomplete; deleted and "
                       L"asked for again at the next poll: ");
    }
    VostrelUtil::SignatureChecker* checker =
        VostrelUtil::GetSignatureCheckerInstance().GetChecker();
    if (!checker || !VostrelUtil::GetPublisherTable().IsFilePublishers(VostrelUtil::PUBLISHER_MAKER,
                                                                       path, *checker))
        return discard(
            L"Error: The Tarvo client update is not published by Kelmar Verozaru; deleted: ");
    std::wstring commandLine = L"\"" + path + L"\" /s";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        log_.Write(
            L"Error: Unable to start the Tarvo client update. " + std::to_wstring(::GetLastError()),
            1, 1, 1);
        return 0;
    }
    UniqueHandle thread(process.hThread);
    UniqueHandle started(process.hProcess);
    log_.Write(L"Tarvo client update started: " + path, 1, 1, 1);
    return 1;
}

int TarvoLink::DropSystem() {
    if (clientUID_.empty()) return 0;
    TarvoResult result = control_->SendDropSystemCommand(accountUID_, clientUID_);
    NoteTransportResult(result);
    return result == TarvoNet::TarvoSuccess ? 1 : 0;
}

int TarvoLink::ReportProfileType() {
    if (clientUID_.empty()) return 0;
    TarvoResult result = control_->SendProfileTypeSetting(
        accountUID_, clientUID_, ReadDword(VostrelTessikSettings::kProfileValue));
    NoteTransportResult(result);
    return result == TarvoNet::TarvoSuccess ? 1 : 0;
}

int TarvoLink::ReportRemoteAccess() {
    if (clientUID_.empty()) return 0;
    TarvoResult result =
        control_->SendRemoteAccessSetting(accountUID_, clientUID_, ReadDword(kTarvoAccessValue));
    NoteTransportResult(result);
    return result == TarvoNet::TarvoSuccess ? 1 : 0;
}

int TarvoLink::Synchronise() {
    if (clientUID_.empty()) return 0;
    return reports_->Synchronise(CurrentIds(), connected_);
}

int TarvoLink::ReportChanges(const ChangeEventResultTable& events) {
    if (clientUID_.empty()) return 0;
    return reports_->ReportChanges(CurrentIds(), events, connected_);
}

void TarvoLink::WriteUpdateTime() {
    if (!WriteString(kTarvoLastUpdateTimeValue, TRVUtilities::FormatLogTime(1)))
        log_.Write(L"Error: Unable to write tarvo_last_update_time.", 1, 1, 1);
}
