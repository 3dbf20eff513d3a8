#include <list>
#include <memory>
#include <vector>

#include "KelmarHttpUtil/KelHttp.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/PatchFolder.h"
#include "TRVUtilities/Text.h"
#include "TarvoKits.h"
#include "TarvoResponse.h"
#include "TarvoSystem.h"

namespace TarvoNet {

namespace {

constexpr wchar_t kScript[] = L"/tarvo_connect/index.php";
constexpr wchar_t kGzip[] = L"application/x-gzip";
constexpr unsigned int kDownloadChunk = 65536;
// A client update is held in memory while it arrives: larger ones are refused.
constexpr unsigned long long kMaxUpdateDownloadBytes = 64ull * 1024 * 1024;

enum Action : int {
    ActionTest = 0,
    ActionEnroll = 1,
    ActionSettings = 2,
    ActionReport = 3,
    ActionCensus = 4,
    ActionLoadPointEvent = 5,
    ActionMessages = 6,
    ActionDropSystem = 7,
    ActionClientEvent = 8,
    ActionClientSettings = 9,
    ActionClientUpdate = 10,
    ActionDownloadUpdate = 11,
};

TarvoFields Form(Action action, const std::wstring& accountUid) {
    TarvoFields fields;
    fields[L"action"] = std::to_wstring(static_cast<int>(action));
    if (!accountUid.empty()) fields[L"account_uid"] = accountUid;
    return fields;
}

TarvoFields Form(Action action, const std::wstring& accountUid, const std::wstring& uid) {
    TarvoFields fields = Form(action, accountUid);
    fields[L"uid"] = uid;
    return fields;
}

// Numbers go out as signed 32-bit decimal text.
std::wstring Number(unsigned int value) {
    return std::to_wstring(static_cast<int>(value));
}

// Closes the connection and releases the request on every way out of a post.
class OpenPost {
public:
    explicit OpenPost(KelHttp& session) : session_(session) {}
    ~OpenPost() {
        session_.DestroyRequest(request_);
        if (open_) session_.CloseConnection();
    }
    OpenPost(const OpenPost&) = delete;
    OpenPost& operator=(const OpenPost&) = delete;

    bool Open(const std::wstring& host) {
        open_ = session_.OpenConnection(host, 1) == KelHttpCode::Success;
        return open_;
    }
    KelHttpRequest* Create(const std::wstring& path) {
        request_ = session_.CreateRequest(path);
        return request_;
    }

private:
    KelHttp& session_;
    bool open_ = false;
    KelHttpRequest* request_ = nullptr;
};

// FNV-1a over bytes, carried across pieces.
unsigned long long Fingerprint(unsigned long long hash, const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 0x100000001B3ull;
    }
    return hash;
}
constexpr unsigned long long kFingerprintStart = 0xCBF29CE484222325ull;

// The file at the path is a file on disk holding exactly size bytes with the
// fingerprint: what was written is what is there (a device name or a
// vanished file never passes).
bool HoldsExactly(const std::wstring& path, unsigned long long size,
                  unsigned long long fingerprint) {
    TRVUtilities::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER length{};
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &length) ||
        static_cast<unsigned long long>(length.QuadPart) != size)
        return false;
    std::vector<char> chunk(kDownloadChunk);
    unsigned long long hash = kFingerprintStart, seen = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk.data(), kDownloadChunk, &got, nullptr)) return false;
        if (got == 0) break;
        hash = Fingerprint(hash, chunk.data(), got);
        seen += got;
    }
    return seen == size && hash == fingerprint;
}

// Stores the answer's body in the file; the file holds exactly those bytes,
// checked by reading it back.
TarvoResult DownloadAnswer(KelHttpRequest& request, const std::wstring& targetPath) {
    const unsigned long long expected = request.GetResponseLength();
    if (expected == 0) return TarvoEmptyAnswer;
    unsigned long long written = 0, fingerprint = kFingerprintStart;
    unsigned int read = KelHttpCode::Success;
    {
        TRVUtilities::UniqueFile file(CreateFileW(targetPath.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        // Only a file on disk: a name that opens a device is no download.
        if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return TarvoDownloadOpenFailed;
        std::vector<char> chunk(kDownloadChunk);
        for (;;) {
            unsigned int got = 0;
            read = request.Read(chunk.data(), kDownloadChunk, got);
            if (read != KelHttpCode::Success) break;
            DWORD done = 0;
            if (!WriteFile(file.get(), chunk.data(), got, &done, nullptr) || done != got)
                return TarvoDownloadWriteFailed;
            written += got;
            fingerprint = Fingerprint(fingerprint, chunk.data(), got);
        }
    }
    if (read != KelHttpCode::EndOfData || written != expected) return TarvoDownloadIncomplete;
    if (!HoldsExactly(targetPath, written, fingerprint)) return TarvoDownloadWriteFailed;
    return TarvoSuccess;
}

// KelHttp's code of a send that did not come back with an answer (a
// document, or a download); headed: the answer's head came whole. An answer
// whose head came and which was then cut or reset, or whose head is in a
// version that is not read, was answered to a form that went out: it could
// not be read. Without a head the connection broke before any answer, which
// stays a failed send (the service counts it as the console out of reach).
TarvoResult SendResult(unsigned int code, bool headed, bool document) {
    if (code == KelHttpCode::NoData && document) return TarvoEmptyAnswer;
    if (code == KelHttpCode::AnswerNotWhole || code == KelHttpCode::NoData ||
        (code == KelHttpCode::ReceiveFailed && headed))
        return document ? TarvoReadFailed : TarvoDownloadIncomplete;
    if (code == KelHttpCode::AnswerTooLarge) return TarvoAnswerTooLarge;
    if (code == KelHttpCode::DeadlinePassed) return TarvoDeadlinePassed;
    if (code == KelHttpCode::HeadTooLarge) return TarvoHeadTooLarge;
    return TarvoSendFailed;
}

}  // namespace

TarvoNetControl::TarvoNetControl(const std::wstring& userAgent, const std::wstring& host,
                                 const std::wstring& pathPrefix)
    : session_(new KelHttp(userAgent)),
      host_(host),
      pathPrefix_(pathPrefix),
      userAgent_(userAgent) {}

TarvoNetControl::~TarvoNetControl() {
    delete session_;
}

void TarvoNetControl::SetRequestDeadline(unsigned int milliseconds) {
    session_->SetRequestDeadline(milliseconds);
}

const std::wstring& TarvoNetControl::GetTarvoUpdateDownloadPath() const {
    return updateDownloadPath_;
}

TarvoResult TarvoNetControl::GetTarvoUpdateDownloadResult() const {
    return updateDownloadResult_;
}

// --- transport --------------------------------------------------------------

TarvoResult TarvoNetControl::Post(const TarvoFields& fields, const std::wstring* fileField,
                                  const std::wstring* filePath, const std::wstring* contentType,
                                  TarvoResponse* response, const std::wstring* targetPath) {
    // Answers are bounded while they are read: the console's documents below
    // kMaxAnswerBytes, a client update below kMaxUpdateDownloadBytes.
    session_->SetAnswerLimit(response ? kMaxAnswerBytes - 1 : kMaxUpdateDownloadBytes);
    OpenPost post(*session_);
    if (!post.Open(host_)) return TarvoConnectFailed;
    KelHttpRequest* request = post.Create(pathPrefix_ + kScript);
    if (!request) return TarvoRequestFailed;
    // An empty value is refused by the request and so stays out of the form.
    for (const auto& [name, value] : fields) request->AddValue(name, value);
    if (fileField) request->AddFile(*fileField, *filePath, *contentType);
    const unsigned int sent = request->Send();
    if (sent != KelHttpCode::Success)
        return SendResult(sent, request->GetStatusCode() != 0, response != nullptr);
    if (response) return static_cast<TarvoResult>(response->Parse(*request));
    return DownloadAnswer(*request, *targetPath);
}

TarvoResult TarvoNetControl::SendTarvoMessage(const TarvoFields& fields, TarvoResponse& response) {
    return Post(fields, nullptr, nullptr, nullptr, &response, nullptr);
}

TarvoResult TarvoNetControl::SendTarvoMessageWithFile(const TarvoFields& fields,
                                                      const std::wstring& fileField,
                                                      const std::wstring& filePath,
                                                      const std::wstring& contentType,
                                                      TarvoResponse& response) {
    return Post(fields, &fileField, &filePath, &contentType, &response, nullptr);
}

TarvoResult TarvoNetControl::SendTarvoDownloadFileMessage(const TarvoFields& fields,
                                                          const std::wstring& targetPath) {
    return Post(fields, nullptr, nullptr, nullptr, nullptr, &targetPath);
}

int TarvoNetControl::Exchange(const TarvoFields& fields, const std::wstring* fileField,
                              const std::wstring* filePath, int rule, TarvoResponse& response) {
    const std::wstring contentType = kGzip;
    const TarvoResult sent =
        fileField ? SendTarvoMessageWithFile(fields, *fileField, *filePath, contentType, response)
                  : SendTarvoMessage(fields, response);
    if (sent != TarvoSuccess) return sent;
    return AnswerResult(static_cast<AnswerRule>(rule), response);
}

TarvoResult TarvoNetControl::Acknowledged(const TarvoFields& fields, const std::wstring* fileField,
                                          const std::wstring* filePath) {
    TarvoResponse response;
    return static_cast<TarvoResult>(Exchange(
        fields, fileField, filePath, static_cast<int>(AnswerRule::Acknowledgement), response));
}

TarvoResult TarvoNetControl::CensusKeys(const TarvoFields& fields, const std::wstring* fileField,
                                        const std::wstring* filePath, TarvoResponseList& keys) {
    TarvoResponse response;
    const int rule =
        Exchange(fields, fileField, filePath, static_cast<int>(AnswerRule::DataInType1), response);
    if (rule != kReadData) return static_cast<TarvoResult>(rule);
    // The caller's list changes only when the whole answer reads.
    TarvoResponseList read;
    if (read.ParseRawList(response.GetChildText("Value")) != 0) return TarvoBadData;
    keys = read;
    return TarvoSuccess;
}

// --- connection and enrolment -----------------------------------------------

TarvoResult TarvoNetControl::TestTarvoConnection() {
    TarvoResponse response;
    const int rule = Exchange(Form(ActionTest, L""), nullptr, nullptr,
                              static_cast<int>(AnswerRule::NoErrorCode), response);
    if (rule != kReadData) return static_cast<TarvoResult>(rule);
    return response.GetChildText("status") == L"OK" ? TarvoSuccess : TarvoStatusNotOk;
}

TarvoResult TarvoNetControl::AcceptInvitation(const std::wstring& inviteCode,
                                              TarvoEnrollResultData& result) {
    return Enrol(L"invite", inviteCode, result);
}

TarvoResult TarvoNetControl::EnrollSystem(const std::wstring& enrollCode,
                                          TarvoEnrollResultData& result) {
    return Enrol(L"enroll", enrollCode, result);
}

// An invitation gives the client UID and the account name; an enrolment
// also the account UID, which it must give.
TarvoResult TarvoNetControl::Enrol(const std::wstring& codeField, const std::wstring& code,
                                   TarvoEnrollResultData& result) {
    TarvoFields fields = Form(ActionEnroll, L"");
    fields[codeField] = code;
    TarvoResponse response;
    const int rule =
        Exchange(fields, nullptr, nullptr, static_cast<int>(AnswerRule::NoErrorCode), response);
    if (rule != kReadData) return static_cast<TarvoResult>(rule);
    const bool enrolment = codeField == L"enroll";
    const std::wstring uid = response.GetChildText("UID");
    const std::wstring accountUid = response.GetChildText("AccountUID");
    if (uid.empty() || (enrolment && accountUid.empty())) return TarvoBadData;
    result.SetTarvoClientUID(uid);
    result.SetTarvoAccountName(response.GetChildText("AccountName"));
    if (enrolment) result.SetTarvoAccountUID(accountUid);
    return TarvoSuccess;
}

// --- settings ---------------------------------------------------------------

TarvoResult TarvoNetControl::SendProfileTypeSetting(const std::wstring& accountUid,
                                                    const std::wstring& uid,
                                                    unsigned int profileType) {
    TarvoFields fields = Form(ActionSettings, accountUid, uid);
    fields[L"profile_type"] = Number(profileType);
    return Acknowledged(fields);
}

TarvoResult TarvoNetControl::SendProfileTypeSetting(const std::wstring& uid,
                                                    unsigned int profileType) {
    return SendProfileTypeSetting(L"", uid, profileType);
}

TarvoResult TarvoNetControl::SendRemoteAccessSetting(const std::wstring& accountUid,
                                                     const std::wstring& uid,
                                                     unsigned int remoteAccess) {
    TarvoFields fields = Form(ActionSettings, accountUid, uid);
    fields[L"remote_access"] = Number(remoteAccess);
    return Acknowledged(fields);
}

TarvoResult TarvoNetControl::SendRemoteAccessSetting(const std::wstring& uid,
                                                     unsigned int remoteAccess) {
    return SendRemoteAccessSetting(L"", uid, remoteAccess);
}

TarvoResult TarvoNetControl::SendSystemSettings(const std::wstring& accountUid,
                                                const std::wstring& uid,
                                                const std::wstring& clientVersion,
                                                unsigned int remoteAccess,
                                                unsigned int profileType) {
    TarvoFields fields = Form(ActionSettings, accountUid, uid);
    fields[L"client_version"] = clientVersion;
    fields[L"remote_access"] = Number(remoteAccess);
    fields[L"profile_type"] = Number(profileType);
    CollectSystemFields(fields);
    return Acknowledged(fields);
}

TarvoResult TarvoNetControl::SendSystemSettings(const std::wstring& uid,
                                                const std::wstring& clientVersion,
                                                unsigned int remoteAccess,
                                                unsigned int profileType) {
    return SendSystemSettings(L"", uid, clientVersion, remoteAccess, profileType);
}

// --- reports ----------------------------------------------------------------

TarvoResult TarvoNetControl::SendEvalReport(const std::wstring& accountUid, const std::wstring& uid,
                                            const std::wstring& filePath) {
    const std::wstring field = L"eval_report_file";
    return Acknowledged(Form(ActionReport, accountUid, uid), &field, &filePath);
}

TarvoResult TarvoNetControl::SendEvalReport(const std::wstring& uid, const std::wstring& filePath) {
    return SendEvalReport(L"", uid, filePath);
}

TarvoResult TarvoNetControl::SendQuarantineSurvey(const std::wstring& accountUid,
                                                  const std::wstring& uid,
                                                  const std::wstring& filePath) {
    const std::wstring field = L"quarantine_file";
    return Acknowledged(Form(ActionReport, accountUid, uid), &field, &filePath);
}

TarvoResult TarvoNetControl::SendQuarantineSurvey(const std::wstring& uid,
                                                  const std::wstring& filePath) {
    return SendQuarantineSurvey(L"", uid, filePath);
}

TarvoResult TarvoNetControl::SendSurvey(const std::wstring& accountUid, const std::wstring& uid,
                                        const std::wstring& filePath) {
    const std::wstring field = L"survey_file";
    return Acknowledged(Form(ActionReport, accountUid, uid), &field, &filePath);
}

TarvoResult TarvoNetControl::SendSurvey(const std::wstring& uid, const std::wstring& filePath) {
    return SendSurvey(L"", uid, filePath);
}

// --- census -----------------------------------------------------------------

TarvoResult TarvoNetControl::RequestEvalCensus(const std::wstring& accountUid,
                                               const std::wstring& uid, TarvoResponseList& keys) {
    TarvoFields fields = Form(ActionCensus, accountUid, uid);
    fields[L"eval_census"] = L"1";
    return CensusKeys(fields, nullptr, nullptr, keys);
}

TarvoResult TarvoNetControl::RequestEvalCensus(const std::wstring& uid, TarvoResponseList& keys) {
    return RequestEvalCensus(L"", uid, keys);
}

TarvoResult TarvoNetControl::SendCensus(const std::wstring& accountUid, const std::wstring& uid,
                                        const std::wstring& filePath, TarvoResponseList& keys) {
    const std::wstring field = L"census_file";
    return CensusKeys(Form(ActionCensus, accountUid, uid), &field, &filePath, keys);
}

TarvoResult TarvoNetControl::SendCensus(const std::wstring& uid, const std::wstring& filePath,
                                        TarvoResponseList& keys) {
    return SendCensus(L"", uid, filePath, keys);
}

TarvoResult TarvoNetControl::SendQuarantineCensus(const std::wstring& accountUid,
                                                  const std::wstring& uid,
                                                  const std::wstring& filePath,
                                                  TarvoResponseList& keys) {
    const std::wstring field = L"quarantine_census_file";
    return CensusKeys(Form(ActionCensus, accountUid, uid), &field, &filePath, keys);
}

TarvoResult TarvoNetControl::SendQuarantineCensus(const std::wstring& uid,
                                                  const std::wstring& filePath,
                                                  TarvoResponseList& keys) {
    return SendQuarantineCensus(L"", uid, filePath, keys);
}

// --- load-point events ------------------------------------------------------

TarvoResult TarvoNetControl::SendLoadPointEvent(const std::wstring& accountUid,
                                                const std::wstring& uid,
                                                const std::wstring& eventTag, int key,
                                                long long time) {
    TarvoFields fields = Form(ActionLoadPointEvent, accountUid, uid);
    fields[L"event_tag"] = eventTag;
    fields[L"key"] = std::to_wstring(key);
    fields[L"event_time"] = FormatEventTime(time, nullptr);
    fields[L"event_time_utc"] = std::to_wstring(time);
    return Acknowledged(fields);
}

TarvoResult TarvoNetControl::SendDeleteEvent(const std::wstring& accountUid,
                                             const std::wstring& uid, int key, long long time) {
    return SendLoadPointEvent(accountUid, uid, L"delete", key, time);
}

TarvoResult TarvoNetControl::SendDeleteEvent(const std::wstring& uid, int key, long long time) {
    return SendDeleteEvent(L"", uid, key, time);
}

TarvoResult TarvoNetControl::SendDeleteQuarantineEvent(const std::wstring& accountUid,
                                                       const std::wstring& uid, int key,
                                                       long long time) {
    return SendLoadPointEvent(accountUid, uid, L"delete_quarantine", key, time);
}

TarvoResult TarvoNetControl::SendDeleteQuarantineEvent(const std::wstring& uid, int key,
                                                       long long time) {
    return SendDeleteQuarantineEvent(L"", uid, key, time);
}

TarvoResult TarvoNetControl::SendRestoreEvent(const std::wstring& accountUid,
                                              const std::wstring& uid, int key, long long time) {
    return SendLoadPointEvent(accountUid, uid, L"restore", key, time);
}

TarvoResult TarvoNetControl::SendRestoreEvent(const std::wstring& uid, int key, long long time) {
    return SendRestoreEvent(L"", uid, key, time);
}

// --- messages, commands, settings -------------------------------------------

TarvoResult TarvoNetControl::RequestTarvoMessages(const std::wstring& accountUid,
                                                  const std::wstring& uid,
                                                  TarvoMessageList** messages) {
    // Retrieving takes the messages off the console's queue: never without a place for them.
    if (!messages) return TarvoBadData;
    TarvoFields fields = Form(ActionMessages, accountUid, uid);
    fields[L"retrieve"] = L"1";
    TarvoResponse response;
    const int rule =
        Exchange(fields, nullptr, nullptr, static_cast<int>(AnswerRule::ListInType2), response);
    if (rule != kReadData) return static_cast<TarvoResult>(rule);
    auto list = std::make_unique<TarvoMessageListKit>();
    const int read = list->Read(response);
    if (read != TarvoSuccess) return static_cast<TarvoResult>(read);
    *messages = list.release();
    return TarvoSuccess;
}

TarvoResult TarvoNetControl::RequestTarvoMessages(const std::wstring& uid,
                                                  TarvoMessageList** messages) {
    return RequestTarvoMessages(L"", uid, messages);
}

TarvoResult TarvoNetControl::SendDropSystemCommand(const std::wstring& accountUid,
                                                   const std::wstring& uid) {
    return Acknowledged(Form(ActionDropSystem, accountUid, uid));
}

TarvoResult TarvoNetControl::SendDropSystemCommand(const std::wstring& uid) {
    return SendDropSystemCommand(L"", uid);
}

TarvoResult TarvoNetControl::SendClientEvent(const std::wstring& accountUid,
                                             const std::wstring& uid, ClientEventCode code) {
    TarvoFields fields = Form(ActionClientEvent, accountUid, uid);
    fields[L"event_code"] = std::to_wstring(static_cast<int>(code));
    return Acknowledged(fields);
}

TarvoResult TarvoNetControl::SendClientEvent(const std::wstring& uid, ClientEventCode code) {
    return SendClientEvent(L"", uid, code);
}

TarvoResult TarvoNetControl::RequestTarvoClientSettings(const std::wstring& accountUid,
                                                        const std::wstring& uid,
                                                        TarvoClientSettingData** settings) {
    if (!settings) return TarvoBadData;
    TarvoResponse response;
    const int rule = Exchange(Form(ActionClientSettings, accountUid, uid), nullptr, nullptr,
                              static_cast<int>(AnswerRule::ListInType2), response);
    if (rule != kReadData) return static_cast<TarvoResult>(rule);
    auto data = std::make_unique<TarvoClientSettingDataKit>();
    data->Read(response);
    *settings = data.release();
    return TarvoSuccess;
}

// --- client update ----------------------------------------------------------

TarvoResult TarvoNetControl::RequestTarvoClientUpdate(const std::wstring& uid,
                                                      const std::wstring& version) {
    updateDownloadResult_ = TarvoSuccess;
    TarvoFields fields = Form(ActionClientUpdate, L"", uid);
    fields[L"version"] = version;
    TarvoResponse response;
    const int rule =
        Exchange(fields, nullptr, nullptr, static_cast<int>(AnswerRule::DataInType1), response);
    if (rule != kReadData) return static_cast<TarvoResult>(rule);

    const std::wstring result = response.GetChildText("Result");
    if (result.empty()) return TarvoReadFailed;
    // "OK", or "File:" and the name; the name is everything after the first
    // colon, so a name holding a drive or another colon is seen whole.
    std::list<std::wstring> pieces;
    TRVUtilities::SplitText(result, L':', pieces, 2);
    if (pieces.front() == L"OK") return TarvoSuccess;
    if (pieces.size() != 2 || pieces.front() != L"File") return TarvoReadFailed;
    const std::wstring name = pieces.back();
    // The service runs what lands in the patch folder: only a plain name
    // inside it, and only in a folder nobody else controls.
    if (!TRVUtilities::IsPlainUpdateFileName(name)) return TarvoReadFailed;
    const std::wstring folder = PatchFolderPath();
    if (!TRVUtilities::PreparePatchFolder(folder)) return TarvoReadFailed;
    const std::wstring target = TRVUtilities::JoinPath(folder, name);

    TarvoFields download = Form(ActionDownloadUpdate, L"", uid);
    download[L"file_name"] = name;
    updateDownloadResult_ = SendTarvoDownloadFileMessage(download, target);
    if (updateDownloadResult_ != TarvoSuccess) {
        // Nothing of a download not taken stays where the service starts
        // updates from, nor a file of that name from before.
        DeleteFileW(target.c_str());
        return TarvoReadFailed;
    }
    updateDownloadPath_ = target;
    return TarvoSuccess;
}

}  // namespace TarvoNet
