#include "TarvoReports.h"

#include <windows.h>

#include <tinyxml.h>

#include <algorithm>
#include <list>
#include <set>
#include <utility>

#include "TRVUtilities/Time.h"
#include "TarvoNet/TarvoNet.h"
#include "TarvoReportDocuments.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/LibraryLastError.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "VostrelUtil/VostrelSurvey.h"

namespace {

constexpr wchar_t kCensusFile[] = L"tarvo_census.xml";
constexpr wchar_t kQuarantineCensusFile[] = L"tarvo_quarantine_census.xml";
constexpr wchar_t kQuarantineReportFile[] = L"tarvo_quarantine_report.xml";
constexpr wchar_t kEvalReportFile[] = L"tarvo_eval_report.xml";
constexpr wchar_t kSurveyFile[] = L"tarvo_survey.xml";

constexpr wchar_t kMemoryFailure[] = L"Memory Alloc Failure.";

// Change-event types a batch report looks at.
enum ReportedEvent : int {
    EventAdded = 1,
    EventDeleted = 2,
    EventQuarantined = 3,
    EventFullScan = 6,
    EventDeletedByUser = 10,
    EventQuarantinedByUser = 11,
    EventRestored = 12,
    EventChanged = 13,
    EventQuarantineDeleted = 15,
};

// Connect failed, send failed and an empty answer: the console is out of
// reach, and the link counts as disconnected until it connects again.
bool IsTransportFailure(int code) {
    return code == TarvoNet::TarvoConnectFailed || code == TarvoNet::TarvoSendFailed ||
           code == TarvoNet::TarvoEmptyAnswer;
}

void DeleteReportFile(const std::wstring& path) { ::DeleteFileW(path.c_str()); }

std::vector<int> KeysOf(const TarvoNet::TarvoResponseList& list) {
    std::vector<int> keys;
    for (size_t i = 0; i < list.GetCount(); ++i) keys.push_back(list.GetAt(i));
    return keys;
}

}  // namespace

TarvoReports::TarvoReports(TarvoNetControl& control, VostrelDatabase& database,
                           RatingDatabase& ratingDatabase, std::wstring reportFolder,
                           std::wstring programFolder, TRVUtilities::TRVLog& log)
    : control_(control), database_(database), ratingDatabase_(ratingDatabase),
      reportFolder_(std::move(reportFolder)), programFolder_(std::move(programFolder)), log_(log) {}

TarvoReports::~TarvoReports() = default;

// ---- the upload pattern -----------------------------------------------------

void TarvoReports::NoteFailure(const wchar_t* failureText, int code, int& connected) {
    log_.Write(failureText + std::to_wstring(code));
    if (IsTransportFailure(code)) connected = 0;
}

int TarvoReports::Upload(const wchar_t* fileName,
                         const std::function<int(const std::wstring&)>& write,
                         const std::function<int(const std::wstring&)>& send,
                         const wchar_t* failureText, int& connected) {
    const std::wstring path = reportFolder_ + L"\\" + fileName;
    const std::wstring compressed = path + L".gz";
    int result = 0;
    if (!write(path)) {
        log_.Write(std::wstring(L"Error: Unable to write ") + fileName);
    } else if (!VostrelUtil::CompressFile(path, programFolder_)) {
        // The compressor's own account of the failure (a path, an exit code).
        log_.Write(VostrelUtil::GetLastError());
    } else {
        const int code = send(compressed);
        if (code == TarvoNet::TarvoSuccess) {
            result = 1;
        } else {
            NoteFailure(failureText, code, connected);
        }
    }
    // Nothing is kept for later: what failed now is sent again by the next
    // synchronisation, from the database.
    DeleteReportFile(compressed);
    DeleteReportFile(path);
    return result;
}

int TarvoReports::UploadDocument(const TiXmlDocument& document, const wchar_t* fileName,
                                 const std::function<int(const std::wstring&)>& send,
                                 const wchar_t* failureText, int& connected) {
    return Upload(
        fileName,
        [&](const std::wstring& path) { return TarvoReportXml::SaveReportDocument(document, path); },
        send, failureText, connected);
}

// ---- synchronisation -----------------------------------------------------------

int TarvoReports::Synchronise(const TarvoIds& ids, int& connected) {
    if (!connected || !UploadCensus(ids, connected) || !UploadAllEvalReports(ids, connected) ||
        !UploadQuarantineCensus(ids, connected)) {
        connected = 0;
        return 0;
    }
    int last = 0;
    if (!database_.RequestLastKeyFromTable(last, L"LoadPoints")) last = 0;
    lastReportedLoadPointKey_ = last;
    return 1;
}

std::unique_ptr<TiXmlDocument> TarvoReports::NewDocument(const char* rootName,
                                                        TiXmlElement** root) {
    std::unique_ptr<TiXmlDocument> document = TarvoReportXml::NewReportDocument(rootName, root);
    if (!document) log_.Write(kMemoryFailure);
    return document;
}

int TarvoReports::UploadCensusDocument(
    std::unique_ptr<TiXmlDocument> document, const wchar_t* fileName,
    const std::function<int(const std::wstring&, TarvoNet::TarvoResponseList&)>& send,
    const wchar_t* failureText, const std::function<int(const std::vector<int>&)>& details,
    int& connected) {
    if (!document) {
        log_.Write(kMemoryFailure);
        return 0;
    }
    TarvoNet::TarvoResponseList wanted;
    if (!UploadDocument(
            *document, fileName, [&](const std::wstring& file) { return send(file, wanted); },
            failureText, connected))
        return 0;
    if (wanted.IsEmpty()) return 1;
    return details(KeysOf(wanted));
}

int TarvoReports::UploadCensus(const TarvoIds& ids, int& connected) {
    const int test = control_.TestTarvoConnection();
    if (test != TarvoNet::TarvoSuccess) {
        log_.Write(L"Error: Test Tarvo Connection Failed. " + std::to_wstring(test));
        connected = 0;
        return 0;
    }
    LoadPointResultTable loadPoints;
    if (!database_.RequestLoadPointEntries(loadPoints, 1) || loadPoints.IsEmpty()) {
        log_.Write(L"Error: No Load Points For Census.");
        return 0;
    }
    std::vector<TarvoReportXml::CensusEntry> entries;
    for (unsigned row = 0; row < loadPoints.GetRowCount(); ++row) {
        const int r = static_cast<int>(row);
        const int changeEventKey = loadPoints.GetChangeEventKey(r);
        std::wstring lastChanged;
        if (changeEventKey > 0) {
            // A load point whose last change is gone from the history is
            // left out: the console would take a missing time for "never".
            ChangeEventResultTable event;
            if (!database_.FindChangeEventEntry(changeEventKey, event) || event.IsEmpty()) continue;
            lastChanged = event.GetEventTime(0);
        }
        entries.push_back({loadPoints.GetKey(r), std::move(lastChanged)});
    }
    return UploadCensusDocument(
        TarvoReportXml::NewCensusDocument("TarvoCensus", entries), kCensusFile,
        [&](const std::wstring& file, TarvoNet::TarvoResponseList& wanted) {
            return control_.SendCensus(ids.accountUID, ids.clientUID, file, wanted);
        },
        L"Error: Send Census Failed. ",
        [&](const std::vector<int>& keys) { return UploadSurvey(ids, keys, connected); },
        connected);
}

int TarvoReports::UploadAllEvalReports(const TarvoIds& ids, int& connected) {
    EvalReportResultTable reports;
    if (!database_.RequestEvalReportEntries(reports)) {
        // No row, or no answer: only a table known to be empty goes on.
        std::set<int> keys;
        if (!database_.RequestKeysFromTable(keys, L"EvalReport") || !keys.empty()) {
            log_.Write(L"Error: Unable to read the evaluation reports.");
            return 0;
        }
    }
    // No report yet (a fresh system before its first evaluation) is a
    // state like any other: the console gets an empty list.
    return UploadEvalReportTable(ids, reports, connected);
}

int TarvoReports::UploadQuarantineCensus(const TarvoIds& ids, int& connected) {
    std::set<int> quarantineKeys;
    if (!database_.RequestKeysFromTable(quarantineKeys, L"Quarantine")) {
        log_.Write(L"Error: Unable to read the quarantine.");
        return 0;
    }
    std::vector<TarvoReportXml::CensusEntry> entries;
    for (int key : quarantineKeys) entries.push_back({key, std::wstring()});
    return UploadCensusDocument(
        TarvoReportXml::NewCensusDocument("QuarantineCensus", entries), kQuarantineCensusFile,
        [&](const std::wstring& file, TarvoNet::TarvoResponseList& wanted) {
            return control_.SendQuarantineCensus(ids.accountUID, ids.clientUID, file, wanted);
        },
        L"Error: Send Quarantine Census Failed. ",
        [&](const std::vector<int>& keys) { return UploadQuarantineReport(ids, keys, connected); },
        connected);
}

// ---- single reports --------------------------------------------------------------

int TarvoReports::UploadQuarantineReport(const TarvoIds& ids,
                                         const std::vector<int>& quarantineKeys, int& connected) {
    TiXmlElement* root = nullptr;
    std::unique_ptr<TiXmlDocument> document = NewDocument("QuarantineEntries", &root);
    if (!document) return 0;
    for (int key : quarantineKeys) {
        QuarantineResultTable row;
        if (!database_.FindQuarantineEntry(key, row) || row.IsEmpty()) continue;
        if (!TarvoReportXml::AppendQuarantine(root, row, 0)) {
            log_.Write(kMemoryFailure);
            break;
        }
    }
    return UploadDocument(
        *document, kQuarantineReportFile,
        [&](const std::wstring& file) {
            return control_.SendQuarantineSurvey(ids.accountUID, ids.clientUID, file);
        },
        L"Error: Send Quarantine Survey Failed. ", connected);
}

int TarvoReports::UploadEvalReports(const TarvoIds& ids, const std::vector<int>& loadPointKeys,
                                    int& connected) {
    EvalReportResultTable reports;
    for (int key : loadPointKeys) {
        // Appends the newest report of the load point, if it has one.
        database_.FindEvalReportEntryWithLoadPointKey(key, reports, 1);
    }
    return UploadEvalReportTable(ids, reports, connected);
}

int TarvoReports::UploadEvalReportTable(const TarvoIds& ids, const EvalReportResultTable& reports,
                                        int& connected) {
    TiXmlElement* root = nullptr;
    std::unique_ptr<TiXmlDocument> document = NewDocument("EvalReports", &root);
    if (!document) return 0;
    for (unsigned row = 0; row < reports.GetRowCount(); ++row) {
        if (!TarvoReportXml::AppendEvalReport(root, reports, static_cast<int>(row))) {
            log_.Write(kMemoryFailure);
            break;
        }
    }
    return UploadDocument(
        *document, kEvalReportFile,
        [&](const std::wstring& file) {
            return control_.SendEvalReport(ids.accountUID, ids.clientUID, file);
        },
        L"Error: Send Eval Report Failed. ", connected);
}

int TarvoReports::UploadSurvey(const TarvoIds& ids, const std::vector<int>& loadPointKeys,
                               int& connected) {
    VostrelUtil::VostrelSurvey survey(&database_, &ratingDatabase_, nullptr);
    std::list<int> keys(loadPointKeys.begin(), loadPointKeys.end());
    if (!survey.TakeSurvey(keys)) {
        log_.Write(L"Error: Unable to take the survey.");
        return 0;
    }
    return Upload(
        kSurveyFile, [&](const std::wstring& path) { return survey.SaveSurvey(path); },
        [&](const std::wstring& file) {
            return control_.SendSurvey(ids.accountUID, ids.clientUID, file);
        },
        L"Error: Send Survey Failed. ", connected);
}

// ---- events -------------------------------------------------------------------------

int TarvoReports::ReportRestore(const TarvoIds& ids, int quarantineKey, int& connected) {
    const int code = control_.SendRestoreEvent(ids.accountUID, ids.clientUID, quarantineKey,
                                               TRVUtilities::CurrentTime());
    if (code == TarvoNet::TarvoSuccess) return 1;
    if (IsTransportFailure(code)) connected = 0;
    return 0;
}

int TarvoReports::ReportQuarantineDeletion(const TarvoIds& ids, int quarantineKey,
                                           int& connected) {
    const int code = control_.SendDeleteQuarantineEvent(ids.accountUID, ids.clientUID,
                                                        quarantineKey, TRVUtilities::CurrentTime());
    if (code == TarvoNet::TarvoSuccess) return 1;
    if (IsTransportFailure(code)) connected = 0;
    return 0;
}

int TarvoReports::ReportChanges(const TarvoIds& ids, const ChangeEventResultTable& events,
                                int& connected) {
    if (!connected) return 0;
    std::vector<int> changed;
    std::vector<int> quarantined;
    struct Deletion {
        int loadPointKey;
        std::wstring eventTime;
    };
    std::vector<Deletion> deletions;

    for (unsigned row = 0; row < events.GetRowCount(); ++row) {
        const int r = static_cast<int>(row);
        const int loadPointKey = events.GetLoadPointKey(r);
        switch (events.GetEventType(r)) {
        case EventAdded:
        case EventChanged:
            changed.push_back(loadPointKey);
            lastReportedLoadPointKey_ = std::max(lastReportedLoadPointKey_, loadPointKey);
            break;
        case EventFullScan: {
            // A full scan adds its load points without an event each: every
            // one the console has not heard of.
            LoadPointResultTable added;
            database_.RequestLoadPointEntries(added, 1, lastReportedLoadPointKey_ + 1);
            for (unsigned a = 0; a < added.GetRowCount(); ++a) {
                const int key = added.GetKey(static_cast<int>(a));
                if (key <= lastReportedLoadPointKey_) continue;
                changed.push_back(key);
                lastReportedLoadPointKey_ = key;
            }
            break;
        }
        case EventDeleted:
        case EventDeletedByUser:
            deletions.push_back({loadPointKey, events.GetEventTime(r)});
            break;
        case EventQuarantined:
        case EventQuarantinedByUser: {
            QuarantineResultTable record;
            if (database_.FindQuarantineEntryWithOldLoadPointKey(loadPointKey, record) &&
                !record.IsEmpty())
                quarantined.push_back(record.GetKey(0));
            break;
        }
        case EventRestored:
            if (!ReportRestore(ids, loadPointKey, connected)) return 0;
            break;
        case EventQuarantineDeleted:
            if (!ReportQuarantineDeletion(ids, loadPointKey, connected)) return 0;
            break;
        default:
            break;
        }
    }

    if (!changed.empty()) {
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        if (UploadSurvey(ids, changed, connected)) UploadEvalReports(ids, changed, connected);
    }
    if (!quarantined.empty() && connected) UploadQuarantineReport(ids, quarantined, connected);
    if (!deletions.empty() && connected) {
        for (const Deletion& deletion : deletions) {
            __time64_t time = 0;
            if (!TRVUtilities::ParseTimeStamp(deletion.eventTime, time)) {
                log_.Write(L"Error: Unreadable Event Time. " + std::to_wstring(deletion.loadPointKey));
                continue;
            }
            const int code =
                control_.SendDeleteEvent(ids.accountUID, ids.clientUID, deletion.loadPointKey, time);
            if (code != TarvoNet::TarvoSuccess)
                NoteFailure(L"Error: Send Delete Event Failed. ", code, connected);
        }
    }
    return 1;
}
