#pragma once
// TarvoLink: the protection service's attachment to the management console.
// It enrols the computer with an enrolment or invitation code, announces the
// computer's settings, fetches the console's settings and messages, carries
// the messages out through the service's actions, and hands the reports to
// the TarvoReports it owns.
//
// The ids and codes are kept sealed (ConsoleSecrets); tarvo_uid holds only
// the marker. Plain codes the installer or the invitation assistant wrote,
// and an older install's plain ids, are moved behind the marker at the next
// connection. Nothing of an id or a code is ever written to a log.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ConsoleLink.h"
#include "ConsoleSecrets/ConsoleSecrets.h"
#include "TRVUtilities/Log.h"
#include "dispatch/TarvoUidNotes.h"

namespace TarvoNet {
class TarvoNetControl;
class TarvoMessageList;
}  // namespace TarvoNet
class TarvoReports;
struct TarvoIds;
class VostrelDatabase;
class RatingDatabase;
class VostrelTessikSettings;

// Where the link finds its console and keeps its files.
struct TarvoLinkPlace {
    std::wstring productKeyPath;  // below HKEY_LOCAL_MACHINE, 64-bit view
    std::wstring host;            // console host ("host" or "host:port")
    std::wstring pathPrefix;      // "/tarvo"
    std::wstring reportFolder;    // <data folder>\Tessik
    std::wstring programFolder;   // where the compressor is

    static TarvoLinkPlace FromSettings(const VostrelTessikSettings& settings);
};

class TarvoLink : public ITessikConsoleLink {
public:
    static constexpr const wchar_t* kClientVersion = L"2.3.4";
    static constexpr const wchar_t* kClientVersionText = L"Vostrel Tessik 2.3.4";

    // Reads the stored identity; makes no request.
    TarvoLink(const TarvoLinkPlace& place, VostrelDatabase& database,
              RatingDatabase& ratingDatabase, TRVUtilities::TRVLog& log, TarvoUidNotes& notes);
    ~TarvoLink() override;
    TarvoLink(const TarvoLink&) = delete;
    TarvoLink& operator=(const TarvoLink&) = delete;

    int Connect() override;
    int IsConnected() const override { return connected_; }
    int Synchronise() override;
    int FetchProfileLevel(int& level) override;
    int FetchMessages() override;
    void ExecuteFetchedMessages(ITessikActions& actions) override;
    int ReportChanges(const ChangeEventResultTable& events) override;
    void WriteUpdateTime() override;
    int DropSystem() override;
    int ReportProfileType() override;
    int ReportRemoteAccess() override;
    std::wstring GetAccountName() const override { return accountName_; }
    std::wstring GetClientUID() const override { return marker_; }
    void Reload() override;

    // The console revoked this computer: deletes the stored identity (the
    // members keep it, so the dispatch can still drop the computer).
    void RemoveAccount();
    // Asks for the client update: 1 when the request succeeded, with path
    // naming a file downloaded by this request (empty for "no update").
    int FetchClientUpdate(std::wstring& path);
    // Starts the downloaded update with "/s" when it is whole and the maker
    // published it, else logs and deletes it (an incomplete one is asked for
    // again at the next execution of messages); 1 when started.
    int StartClientUpdate(const std::wstring& path);

    // For tests: the number of messages of the last fetched list (0 when none
    // is held).
    size_t HeldMessageCount() const;

private:
    void LoadIdentity();
    // Plain codes and an older install's plain ids into the sealed store.
    void MovePlainValues();
    int Enrol();
    // Notes and writes the marker; the plain account id goes.
    void WriteMarker();
    // Seals both ids (an empty account id erases the sealed one); 1 when
    // stored, else logged.
    int SealIds(const std::wstring& clientUid, const std::wstring& accountUid);
    // Codes 3, 5 and 10 mean the console cannot be reached.
    void NoteTransportResult(int result);
    // 1 when the console revoked this computer (then the account is removed).
    int HandleRevocation(int result);
    // A request of Connect or a fetch failed: the revocation, or a log line
    // (message and the code) and the transport check.
    void RequestFailed(int result, const wchar_t* message);
    DWORD ReadDword(const wchar_t* name) const;
    std::wstring ReadString(const wchar_t* name) const;
    int WriteString(const wchar_t* name, const std::wstring& value) const;
    void DeleteValue(const wchar_t* name) const;
    TarvoIds CurrentIds() const;

    TarvoLinkPlace place_;
    VostrelDatabase& database_;
    RatingDatabase& ratingDatabase_;
    TRVUtilities::TRVLog& log_;
    TarvoUidNotes& notes_;
    ConsoleSecrets secrets_;
    std::unique_ptr<TarvoNet::TarvoNetControl> control_;
    std::unique_ptr<TarvoReports> reports_;
    std::unique_ptr<TarvoNet::TarvoMessageList> messages_;
    std::wstring clientUID_;
    std::wstring accountUID_;
    std::wstring accountName_;
    // What tarvo_uid holds while attached (the marker, or an older install's
    // plain id until it is moved).
    std::wstring marker_;
    int connected_ = 0;
    // 1 while an offered update came incomplete: asked for again.
    int updateOwed_ = 0;
};
