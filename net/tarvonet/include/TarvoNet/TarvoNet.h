#pragma once
// TarvoNet: the client of the Tarvo management console.
//
// Every operation of TarvoNetControl is one HTTPS form post to
// "<path prefix>/tarvo_connect/index.php" on the console host; the XML answer
// becomes a TarvoResult and, for some operations, a data object. Objects
// handed out through out-pointers belong to the caller, who deletes them
// through their virtual destructors. No operation logs, throws or retries.

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "VostrelUtil/TessikProfileType.h"

#ifdef TARVONET_EXPORTS
#define TARVONET_API __declspec(dllexport)
#else
#define TARVONET_API __declspec(dllimport)
#endif

class KelHttp;

namespace TarvoNet {

// Result of every operation (0 success).
enum TarvoResult : int {
    TarvoSuccess = 0,
    TarvoStatusNotOk = 1,     // the connection test answered a status other than "OK"
    TarvoReadFailed = 2,      // the answer could not be read; client update: none taken
    TarvoConnectFailed = 3,   // the connection to the host could not be opened
    TarvoRequestFailed = 4,   // the request could not be created
    TarvoSendFailed = 5,      // the form could not be sent
    TarvoUnexpectedType = 6,  // the answer has an unexpected type
    TarvoBadData = 7,  // data missing or malformed (or an unexpected type for an acknowledgement)
    TarvoConsoleError = 8,          // the console reported an error other than 5, or none
    TarvoRevoked = 9,               // the console reported error code 5
    TarvoEmptyAnswer = 10,          // the answer is empty
    TarvoAnswerTooLarge = 11,       // the answer is 1,048,576 bytes or longer
    TarvoNotXml = 12,               // the answer is not well-formed XML
    TarvoOutOfMemory = 13,          // reading the answer ran out of memory
    TarvoNoResponse = 14,           // no element "Response", or no "type" on it
    TarvoDownloadIncomplete = 15,   // download: the answer did not end where it should
    TarvoDownloadWriteFailed = 16,  // download: writing the target file failed
    TarvoDownloadOpenFailed = 17,   // download: the target file could not be opened
    TarvoDeadlinePassed = 18,       // the exchange did not end within its deadline
    TarvoHeadTooLarge = 19,         // the answer's head grew past its cap (64 KiB)
};

// Client events posted by SendClientEvent as their number.
enum ClientEventCode : int {
    ClientEventNone = 0,
};

// Form fields of one post, in ascending name order (UTF-16 code units).
using TarvoFields = std::map<std::wstring, std::wstring>;

// One command from the console.
class TARVONET_API TarvoMessage {
public:
    enum MessageType : int {
        None = 0,
        QuarantineLoadPoint = 1,
        RestoreQuarantineItem = 2,
        RemoveLoadPoint = 3,
        DeleteQuarantineItem = 4,
        ReevaluateLoadPoint = 5,
        InstallClientUpdate = 6,
    };

    TarvoMessage();
    virtual ~TarvoMessage();

    MessageType GetType() const;
    // The key of the load point or quarantine row the command is about.
    int GetTarget() const;

protected:
    void SetMessageType(MessageType type);
    void SetTarget(int target);

private:
    MessageType type_;
    int target_;
};

// The console's commands; owns its messages.
class TARVONET_API TarvoMessageList {
public:
    TarvoMessageList();
    virtual ~TarvoMessageList();
    TarvoMessageList(const TarvoMessageList&) = delete;
    TarvoMessageList& operator=(const TarvoMessageList&) = delete;

    // index below GetCount().
    const TarvoMessage& GetAt(size_t index) const;
    unsigned long long GetCount() const;
    int IsEmpty() const;

protected:
    // Appends and takes ownership.
    void AddMessage(TarvoMessage* message);

private:
    std::vector<TarvoMessage*> messages_;
};

// The keys a census answer asks for.
class TARVONET_API TarvoResponseList {
public:
    // Replaces the list by the comma-separated decimal numbers of the text:
    // 0 when all of them were numbers (an empty text gives an empty list),
    // 1 at the first piece that is not (the numbers before it stay).
    int ParseRawList(const std::wstring& text);
    // index below GetCount().
    int GetAt(size_t index) const;
    unsigned long long GetCount() const;
    int IsEmpty() const;

private:
    std::vector<int> values_;
};

// The settings the console keeps for the computer's group.
class TARVONET_API TarvoClientSettingData {
public:
    TarvoClientSettingData();
    virtual ~TarvoClientSettingData();

    TessikProfileType GetGroupProfileLevel() const;

protected:
    // A level outside -1 ... 3 is stored as -1.
    void SetGroupProfileLevel(int level);

private:
    TessikProfileType level_;
};

// What an enrolment or an accepted invitation gives the computer.
class TARVONET_API TarvoEnrollResultData {
public:
    const std::wstring& GetTarvoClientUID() const;
    const std::wstring& GetTarvoAccountUID() const;
    const std::wstring& GetTarvoAccountName() const;
    void SetTarvoClientUID(const std::wstring& uid);
    void SetTarvoAccountUID(const std::wstring& uid);
    void SetTarvoAccountName(const std::wstring& name);

private:
    std::wstring clientUid_;
    std::wstring accountUid_;
    std::wstring accountName_;
};

class TarvoResponse;

// The console client. Full forms take the account UID first and the client
// UID second ("account_uid" is posted only when not empty); short forms have
// no account UID.
class TARVONET_API TarvoNetControl {
public:
    TarvoNetControl(const std::wstring& userAgent, const std::wstring& host,
                    const std::wstring& pathPrefix);
    ~TarvoNetControl();
    TarvoNetControl(const TarvoNetControl&) = delete;
    TarvoNetControl& operator=(const TarvoNetControl&) = delete;

    // Full path of the last client update downloaded; empty until then.
    const std::wstring& GetTarvoUpdateDownloadPath() const;
    // What the last client update download (action 11) ended with: why an
    // update was not taken (RequestTarvoClientUpdate gives 2 for them all);
    // TarvoSuccess until a download was tried.
    TarvoResult GetTarvoUpdateDownloadResult() const;

    // The overall deadline of each later exchange (milliseconds; KelHttp's
    // kKelRequestDeadlineMs unless set); past it the exchange gives
    // TarvoDeadlinePassed.
    void SetRequestDeadline(unsigned int milliseconds);

    TarvoResult TestTarvoConnection();
    TarvoResult AcceptInvitation(const std::wstring& inviteCode, TarvoEnrollResultData& result);
    TarvoResult EnrollSystem(const std::wstring& enrollCode, TarvoEnrollResultData& result);

    TarvoResult SendProfileTypeSetting(const std::wstring& accountUid, const std::wstring& uid,
                                       unsigned int profileType);
    TarvoResult SendProfileTypeSetting(const std::wstring& uid, unsigned int profileType);
    TarvoResult SendRemoteAccessSetting(const std::wstring& accountUid, const std::wstring& uid,
                                        unsigned int remoteAccess);
    TarvoResult SendRemoteAccessSetting(const std::wstring& uid, unsigned int remoteAccess);
    TarvoResult SendSystemSettings(const std::wstring& accountUid, const std::wstring& uid,
                                   const std::wstring& clientVersion, unsigned int remoteAccess,
                                   unsigned int profileType);
    TarvoResult SendSystemSettings(const std::wstring& uid, const std::wstring& clientVersion,
                                   unsigned int remoteAccess, unsigned int profileType);

    TarvoResult SendEvalReport(const std::wstring& accountUid, const std::wstring& uid,
                               const std::wstring& filePath);
    TarvoResult SendEvalReport(const std::wstring& uid, const std::wstring& filePath);
    TarvoResult SendQuarantineSurvey(const std::wstring& accountUid, const std::wstring& uid,
                                     const std::wstring& filePath);
    TarvoResult SendQuarantineSurvey(const std::wstring& uid, const std::wstring& filePath);
    TarvoResult SendSurvey(const std::wstring& accountUid, const std::wstring& uid,
                           const std::wstring& filePath);
    TarvoResult SendSurvey(const std::wstring& uid, const std::wstring& filePath);

    TarvoResult RequestEvalCensus(const std::wstring& accountUid, const std::wstring& uid,
                                  TarvoResponseList& keys);
    TarvoResult RequestEvalCensus(const std::wstring& uid, TarvoResponseList& keys);
    TarvoResult SendCensus(const std::wstring& accountUid, const std::wstring& uid,
                           const std::wstring& filePath, TarvoResponseList& keys);
    TarvoResult SendCensus(const std::wstring& uid, const std::wstring& filePath,
                           TarvoResponseList& keys);
    TarvoResult SendQuarantineCensus(const std::wstring& accountUid, const std::wstring& uid,
                                     const std::wstring& filePath, TarvoResponseList& keys);
    TarvoResult SendQuarantineCensus(const std::wstring& uid, const std::wstring& filePath,
                                     TarvoResponseList& keys);

    // key: a load point or quarantine row; time: seconds since 1970-01-01 UTC.
    TarvoResult SendDeleteEvent(const std::wstring& accountUid, const std::wstring& uid, int key,
                                long long time);
    TarvoResult SendDeleteEvent(const std::wstring& uid, int key, long long time);
    TarvoResult SendDeleteQuarantineEvent(const std::wstring& accountUid, const std::wstring& uid,
                                          int key, long long time);
    TarvoResult SendDeleteQuarantineEvent(const std::wstring& uid, int key, long long time);
    TarvoResult SendRestoreEvent(const std::wstring& accountUid, const std::wstring& uid, int key,
                                 long long time);
    TarvoResult SendRestoreEvent(const std::wstring& uid, int key, long long time);

    // *messages is set (a new list owned by the caller) only on success.
    TarvoResult RequestTarvoMessages(const std::wstring& accountUid, const std::wstring& uid,
                                     TarvoMessageList** messages);
    TarvoResult RequestTarvoMessages(const std::wstring& uid, TarvoMessageList** messages);

    TarvoResult SendDropSystemCommand(const std::wstring& accountUid, const std::wstring& uid);
    TarvoResult SendDropSystemCommand(const std::wstring& uid);
    TarvoResult SendClientEvent(const std::wstring& accountUid, const std::wstring& uid,
                                ClientEventCode code);
    TarvoResult SendClientEvent(const std::wstring& uid, ClientEventCode code);

    // *settings is set (a new object owned by the caller) only on success.
    TarvoResult RequestTarvoClientSettings(const std::wstring& accountUid, const std::wstring& uid,
                                           TarvoClientSettingData** settings);

    // 0 when there is no update or it was downloaded into the patch folder
    // (GetTarvoUpdateDownloadPath then names it); 2 when none was taken.
    TarvoResult RequestTarvoClientUpdate(const std::wstring& uid, const std::wstring& version);

protected:
    TarvoResult SendTarvoMessage(const TarvoFields& fields, TarvoResponse& response);
    TarvoResult SendTarvoMessageWithFile(const TarvoFields& fields, const std::wstring& fileField,
                                         const std::wstring& filePath,
                                         const std::wstring& contentType, TarvoResponse& response);
    TarvoResult SendTarvoDownloadFileMessage(const TarvoFields& fields,
                                             const std::wstring& targetPath);
    TarvoResult SendLoadPointEvent(const std::wstring& accountUid, const std::wstring& uid,
                                   const std::wstring& eventTag, int key, long long time);

private:
    TarvoResult Post(const TarvoFields& fields, const std::wstring* fileField,
                     const std::wstring* filePath, const std::wstring* contentType,
                     TarvoResponse* response, const std::wstring* targetPath);
    // The transport result, else the answer's result under the rule (an
    // internal answer rule), -1 when the operation is to read the data.
    int Exchange(const TarvoFields& fields, const std::wstring* fileField,
                 const std::wstring* filePath, int rule, TarvoResponse& response);
    TarvoResult Enrol(const std::wstring& codeField, const std::wstring& code,
                      TarvoEnrollResultData& result);
    TarvoResult Acknowledged(const TarvoFields& fields, const std::wstring* fileField = nullptr,
                             const std::wstring* filePath = nullptr);
    TarvoResult CensusKeys(const TarvoFields& fields, const std::wstring* fileField,
                           const std::wstring* filePath, TarvoResponseList& keys);

    KelHttp* session_;
    std::wstring host_;
    std::wstring pathPrefix_;
    std::wstring userAgent_;
    std::wstring updateDownloadPath_;
    TarvoResult updateDownloadResult_ = TarvoSuccess;
};

}  // namespace TarvoNet
