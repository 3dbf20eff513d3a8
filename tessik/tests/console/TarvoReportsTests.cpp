// The console reports against the console stand-in: what a batch and a full
// synchronisation upload (un-gzipped and parsed as the console reads them),
// in which order, in which time zone, and that no report file stays behind.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "TRVUtilities/Text.h"
#include "TarvoNet/TarvoNet.h"
#include "console/TarvoReportDocuments.h"
#include "console/TarvoReports.h"
#include "TessikTesting.h"
#include "standins/HttpStandin.h"
#include "standins/TarvoConsole.h"

namespace {

using tessiktest::EvaluationFixture;

std::string Narrow(const std::wstring& text) { return TRVUtilities::WideToUtf8(text); }

// The C run time's zone for as long as the object lives (TZ of this process).
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        _putenv((std::string("TZ=") + zone).c_str());
        _tzset();
    }
    ~ScopedZone() {
        _putenv("TZ=");
        _tzset();
    }
};

// "YYYY-MM-DD hh:mm:ss" read as UTC, shifted by seconds, written again.
std::string ShiftStamp(const std::string& stamp, long long seconds) {
    struct tm tm = {};
    EXPECT_EQ(6, std::sscanf(stamp.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon,
                             &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec))
        << stamp;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    __time64_t t = _mkgmtime64(&tm) + seconds;
    char out[32];
    std::strftime(out, sizeof(out), "%Y-%m-%d %H:%M:%S", _gmtime64(&t));
    return out;
}

long long UtcSeconds(const std::string& stamp) {
    struct tm tm = {};
    std::sscanf(stamp.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return _mkgmtime64(&tm);
}

// The names of an element's child elements, in document order.
std::vector<std::string> ChildNames(const TiXmlElement* element) {
    std::vector<std::string> names;
    for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
        names.push_back(c->Value());
    return names;
}

std::string ChildText(const TiXmlElement* element, const char* name) {
    const TiXmlElement* child = element->FirstChildElement(name);
    return child && child->GetText() ? child->GetText() : "";
}

// The "key" of every child element called name, in document order.
std::vector<std::string> KeysOf(const TiXmlElement* element, const char* name) {
    std::vector<std::string> keys;
    if (!element) return keys;
    for (const TiXmlElement* c = element->FirstChildElement(name); c;
         c = c->NextSiblingElement(name))
        keys.push_back(c->Attribute("key") ? c->Attribute("key") : "");
    return keys;
}

// An uploaded report as the console reads it.
struct Upload {
    std::string action, field, root, data;
    std::unique_ptr<TiXmlDocument> document;
    const TiXmlElement* Root() const { return document ? document->RootElement() : nullptr; }
};

class TarvoReportsTest : public EvaluationFixture {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<standins::HttpStandin>(std::vector<std::string>{"localhost"});
        console_ = std::make_unique<standins::TarvoConsole>(*server_);
    }
    static void TearDownTestSuite() {
        console_.reset();
        server_.reset();
    }

    void SetUp() override {
        EvaluationFixture::SetUp();
        ASSERT_TRUE(server_->Started()) << server_->Error();
        ASSERT_TRUE(console_->Ready());
        reportFolder_ = dir_ / L"reports";
        toolFolder_ = dir_ / L"tools";
        ASSERT_TRUE(::CreateDirectoryW(reportFolder_.c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(toolFolder_.c_str(), nullptr));
        InstallCompressor();
        ids_.accountUID = testsupport::UniqueName(L"acct");
        ids_.clientUID = testsupport::UniqueName(L"uid");
        Connect(*server_);
    }

    // Points the client at a server (a test that needs a console of its own).
    void Connect(standins::HttpStandin& server) {
        reports_.reset();
        control_ = std::make_unique<TarvoNet::TarvoNetControl>(L"Vostrel Tessik",
                                                                server.Host("localhost"), L"/tarvo");
        reports_ = std::make_unique<TarvoReports>(*control_, *db_, *ratings_, reportFolder_,
                                                  toolFolder_, log_);
    }

    // The test compressor as Zipperel.exe, writing real gzip files.
    void InstallCompressor() {
        ASSERT_TRUE(::CopyFileW((testsupport::ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                                (toolFolder_ + L"\\Zipperel.exe").c_str(), FALSE));
        ASSERT_TRUE(testsupport::WriteFileBytes(toolFolder_ + L"\\Zipperel.gzip", ""));
    }

    // The files left in the report folder.
    std::vector<std::wstring> ReportFolderFiles() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW((reportFolder_ + L"\\*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
        return names;
    }

    // This test's console requests (its client id) made after `before`
    // records; every one must carry the account id too.
    static std::vector<standins::ConsoleRecord> Requests(const standins::TarvoConsole& console,
                                                        size_t before, const TarvoIds& ids) {
        std::vector<standins::ConsoleRecord> mine;
        auto all = console.Records();
        for (size_t i = before; i < all.size(); ++i) {
            if (all[i].Field("uid") != Narrow(ids.clientUID)) continue;
            EXPECT_EQ(Narrow(ids.accountUID), all[i].Field("account_uid"));
            mine.push_back(all[i]);
        }
        return mine;
    }
    std::vector<standins::ConsoleRecord> Requests(size_t before) const {
        return Requests(*console_, before, ids_);
    }
    static size_t RecordCount() { return console_->Records().size(); }

    // The file part of an upload, checked to be gzip and parsed.
    static Upload Read(const standins::ConsoleRecord& record) {
        Upload upload;
        upload.action = record.action;
        EXPECT_EQ(1u, record.files.size()) << record.action;
        if (record.files.empty()) return upload;
        const standins::ConsoleFile& file = record.files[0];
        EXPECT_TRUE(file.gzipped) << file.field;
        EXPECT_EQ("application/x-gzip", file.contentType);
        upload.field = file.field;
        upload.root = file.root;
        upload.data = file.data;
        // Texts as sent: blanks the cleaning put in must stay visible.
        TiXmlBase::SetCondenseWhiteSpace(false);
        upload.document = std::make_unique<TiXmlDocument>();
        upload.document->Parse(file.data.c_str());
        EXPECT_FALSE(upload.document->Error()) << file.data;
        return upload;
    }

    // The report documents' own declaration and version.
    static void ExpectReportHeader(const Upload& upload, const char* root) {
        EXPECT_EQ(root, upload.root);
        // The library's layout, in text mode: CR LF line ends.
        EXPECT_EQ(0u, upload.data.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<", 0))
            << upload.data;
        ASSERT_NE(nullptr, upload.Root());
        EXPECT_STREQ("2.3.4", upload.Root()->Attribute("version"));
    }

    int AddLoadPoint(const std::wstring& name, const std::wstring& commandLine) {
        return db_->AddLoadPointEntry(1, L"S-1-5-21-0-0-0-1000", name, commandLine, L"");
    }
    // Quarantines the load point (reason as the service stores it); the
    // Quarantine KEY.
    int Quarantine(int loadPointKey, int reason) {
        LoadPointResultTable row;
        EXPECT_EQ(1, db_->FindLoadPointEntry(loadPointKey, row));
        const int key = db_->AddQuarantineEntry(row, L"{restore}");
        EXPECT_GT(key, 0);
        EXPECT_EQ(1, db_->AddQuarantineReason(loadPointKey, reason, 1));
        return key;
    }
    ChangeEventResultTable EventsFrom(int firstKey) {
        ChangeEventResultTable events;
        EXPECT_EQ(1, db_->RequestChangeEvents(events, firstKey));
        return events;
    }

    // Neither id may reach the service log, whole or in part.
    void ExpectNoIdsLogged() {
        for (const std::wstring& line : LogLines()) {
            EXPECT_EQ(std::wstring::npos, line.find(ids_.clientUID)) << Narrow(line);
            EXPECT_EQ(std::wstring::npos, line.find(ids_.accountUID)) << Narrow(line);
        }
    }

    static inline std::unique_ptr<standins::HttpStandin> server_;
    static inline std::unique_ptr<standins::TarvoConsole> console_;
    std::wstring reportFolder_, toolFolder_;
    TarvoIds ids_;
    std::unique_ptr<TarvoNet::TarvoNetControl> control_;
    std::unique_ptr<TarvoReports> reports_;
};

// Load point A added, load point B quarantined: a survey and the evaluation
// report of A, then the quarantine report of B, whose quarantine time goes
// out in UTC whatever the computer's zone.
TEST_F(TarvoReportsTest, BatchSendsSurveyAndReportOfTheAddedAndTheQuarantineReportInUtc) {
    struct Zone {
        const char* tz;
        long long utcMinusLocal;  // seconds
    } zones[] = {{"JST-9", -9 * 3600}, {"EST5", 5 * 3600}};
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        ScopedZone scoped(zone.tz);
        const std::wstring program = tessiktest::Quoted(tessiktest::Versioned(L"full"));
        const int a = AddLoadPoint(testsupport::UniqueName(L"A"), program);
        const int addedEvent = db_->AddChangeEventEntry(a, 0, 1);
        ASSERT_EQ(1, db_->UpdateLoadPointEntry(a, addedEvent));
        ASSERT_GT(db_->AddEvalReportEntry(a, addedEvent, 3, 0, L"old:1"), 0);
        ASSERT_GT(db_->AddEvalReportEntry(a, addedEvent, 7, 0, L"location:system,signer:none"), 0);
        const int b = AddLoadPoint(L"B \x01 name", L"C:\\b.exe /run");
        ASSERT_EQ(1, db_->UpdateLoadPointDisplayName(b, L"Bee"));
        const int q = Quarantine(b, 2);
        db_->AddChangeEventEntry(b, 0, 3);

        int connected = 1;
        const size_t before = RecordCount();
        EXPECT_EQ(1, reports_->ReportChanges(ids_, EventsFrom(addedEvent), connected));
        EXPECT_EQ(1, connected);
        EXPECT_EQ(a, reports_->GetLastReportedLoadPointKey());

        auto requests = Requests(before);
        ASSERT_EQ(3u, requests.size());
        Upload survey = Read(requests[0]);
        EXPECT_EQ("survey_file", survey.field);
        EXPECT_EQ("VostrelSurvey", survey.root);
        EXPECT_EQ(std::vector<std::string>{std::to_string(a)}, KeysOf(survey.Root(), "Record"));

        Upload eval = Read(requests[1]);
        EXPECT_EQ("eval_report_file", eval.field);
        ExpectReportHeader(eval, "EvalReports");
        ASSERT_NE(nullptr, eval.Root());
        EXPECT_EQ(std::vector<std::string>{"Report"}, ChildNames(eval.Root()));
        const TiXmlElement* report = eval.Root()->FirstChildElement("Report");
        ASSERT_NE(nullptr, report);
        EXPECT_EQ((std::vector<std::string>{"LP_KEY", "EVAL_RESULT", "EVAL_TAGS"}),
                  ChildNames(report));
        EXPECT_EQ(std::to_string(a), ChildText(report, "LP_KEY"));
        EXPECT_EQ("7", ChildText(report, "EVAL_RESULT"));  // the newest report
        EXPECT_EQ("location:system,signer:none", ChildText(report, "EVAL_TAGS"));

        Upload quarantine = Read(requests[2]);
        EXPECT_EQ("quarantine_file", quarantine.field);
        ExpectReportHeader(quarantine, "QuarantineEntries");
        ASSERT_NE(nullptr, quarantine.Root());
        const TiXmlElement* entry = quarantine.Root()->FirstChildElement("Quarantine");
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(nullptr, entry->NextSiblingElement());
        EXPECT_EQ((std::vector<std::string>{"KEY", "OLD_LP_KEY", "LP_TYPE", "USER_ID",
                                            "ENTRY_NAME", "COMMAND_LINE", "DISPLAY_NAME",
                                            "CREATION_TIME", "REASON"}),
                  ChildNames(entry));
        QuarantineResultTable stored;
        ASSERT_EQ(1, db_->FindQuarantineEntry(q, stored));
        EXPECT_EQ(std::to_string(q), ChildText(entry, "KEY"));
        EXPECT_EQ(std::to_string(b), ChildText(entry, "OLD_LP_KEY"));
        EXPECT_EQ("1", ChildText(entry, "LP_TYPE"));
        EXPECT_EQ("S-1-5-21-0-0-0-1000", ChildText(entry, "USER_ID"));
        EXPECT_EQ("B   name", ChildText(entry, "ENTRY_NAME"));  // the control character cleaned
        EXPECT_EQ("C:\\b.exe /run", ChildText(entry, "COMMAND_LINE"));
        EXPECT_EQ("Bee", ChildText(entry, "DISPLAY_NAME"));
        EXPECT_EQ("2", ChildText(entry, "REASON"));
        const std::string local = Narrow(stored.GetQuarantineTime(0));
        EXPECT_EQ(ShiftStamp(local, zone.utcMinusLocal), ChildText(entry, "CREATION_TIME"))
            << "stored " << local;

        EXPECT_TRUE(ReportFolderFiles().empty());
    }
}

// The full synchronisation on a fresh system: census (with the last change
// of each load point), the survey the console asks for, the evaluation
// reports (none yet: an empty document that still succeeds) and the
// quarantine census with the report of the keys asked for.
TEST_F(TarvoReportsTest, SynchroniseWithoutEvaluationReportsSendsAnEmptyListAndSucceeds) {
    const int plain = AddLoadPoint(L"never changed", L"C:\\plain.exe");
    const int changed = AddLoadPoint(L"changed", L"C:\\changed.exe");
    const int changeEvent = db_->AddChangeEventEntry(L"2026-05-04 03:02:01", changed, 0, 13);
    ASSERT_EQ(1, db_->UpdateLoadPointEntry(changed, changeEvent));
    const int gone = AddLoadPoint(L"history gone", L"C:\\gone.exe");
    const int goneEvent = db_->AddChangeEventEntry(gone, 0, 1);
    ASSERT_EQ(1, db_->UpdateLoadPointEntry(gone, goneEvent));
    ASSERT_EQ(1, db_->RemoveChangeEventEntry(goneEvent));
    const int quarantined = AddLoadPoint(L"quarantined", L"C:\\q.exe");
    const int q = Quarantine(quarantined, 1);

    // The console asks for two of them.
    ASSERT_TRUE(console_->SetCensus("census_file",
                                    std::to_string(plain) + "," + std::to_string(changed)));
    int connected = 1;
    const size_t before = RecordCount();
    EXPECT_EQ(1, reports_->Synchronise(ids_, connected));
    EXPECT_EQ(1, connected);
    EXPECT_EQ(quarantined, reports_->GetLastReportedLoadPointKey());

    auto all = console_->Records();
    ASSERT_GT(all.size(), before);
    EXPECT_EQ("0", all[before].action);  // the connection test comes first
    auto requests = Requests(before);
    ASSERT_EQ(5u, requests.size());

    Upload census = Read(requests[0]);
    EXPECT_EQ("census_file", census.field);
    ExpectReportHeader(census, "TarvoCensus");
    ASSERT_NE(nullptr, census.Root());
    std::vector<std::string> entries;
    for (const TiXmlElement* e = census.Root()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        EXPECT_STREQ("Entry", e->Value());
        const char* last = e->Attribute("last_changed");
        entries.push_back(std::string(e->Attribute("key")) + "|" + (last ? last : "-"));
    }
    EXPECT_EQ((std::vector<std::string>{std::to_string(plain) + "|-",
                                        std::to_string(changed) + "|2026-05-04 03:02:01",
                                        std::to_string(quarantined) + "|-"}),
              entries);

    Upload survey = Read(requests[1]);
    EXPECT_EQ("VostrelSurvey", survey.root);
    EXPECT_EQ((std::vector<std::string>{std::to_string(plain), std::to_string(changed)}),
              KeysOf(survey.Root(), "Record"));

    Upload eval = Read(requests[2]);
    ExpectReportHeader(eval, "EvalReports");
    ASSERT_NE(nullptr, eval.Root());
    EXPECT_TRUE(ChildNames(eval.Root()).empty());

    Upload quarantineCensus = Read(requests[3]);
    EXPECT_EQ("quarantine_census_file", quarantineCensus.field);
    ExpectReportHeader(quarantineCensus, "QuarantineCensus");
    ASSERT_NE(nullptr, quarantineCensus.Root());
    EXPECT_EQ(std::vector<std::string>{std::to_string(q)}, KeysOf(quarantineCensus.Root(), "Entry"));

    Upload quarantineReport = Read(requests[4]);
    ExpectReportHeader(quarantineReport, "QuarantineEntries");
    ASSERT_NE(nullptr, quarantineReport.Root());
    EXPECT_EQ(std::vector<std::string>{"Quarantine"}, ChildNames(quarantineReport.Root()));

    EXPECT_TRUE(ReportFolderFiles().empty());
}

// A console that wants no details: the census step succeeds without a
// survey. A console whose connection test fails: nothing is uploaded and the
// link counts as disconnected.
TEST_F(TarvoReportsTest, CensusAnswersDecideTheSurveyAndAFailedTestEndsTheSynchronisation) {
    standins::HttpStandin server({"localhost"});
    ASSERT_TRUE(server.Started()) << server.Error();
    standins::TarvoConsole console(server);
    ASSERT_TRUE(console.Ready());
    Connect(server);
    AddLoadPoint(L"one", L"C:\\one.exe");

    ASSERT_TRUE(console.SetCensus("census_file", ""));
    int connected = 1;
    size_t before = console.Records().size();
    EXPECT_EQ(1, reports_->Synchronise(ids_, connected));
    EXPECT_EQ(1, connected);
    std::vector<std::string> actions;
    for (const auto& r : Requests(console, before, ids_)) actions.push_back(r.files.at(0).field);
    EXPECT_EQ((std::vector<std::string>{"census_file", "eval_report_file",
                                        "quarantine_census_file"}),
              actions);

    ASSERT_TRUE(console.SetStatus("MAINTENANCE"));
    before = console.Records().size();
    EXPECT_EQ(0, reports_->Synchronise(ids_, connected));
    EXPECT_EQ(0, connected);
    EXPECT_TRUE(Requests(console, before, ids_).empty());
    EXPECT_EQ(1u, console.Records().size() - before);  // the test alone

    // Not connected: nothing is tried.
    before = console.Records().size();
    EXPECT_EQ(0, reports_->Synchronise(ids_, connected));
    EXPECT_EQ(0, reports_->ReportChanges(ids_, ChangeEventResultTable(), connected));
    EXPECT_EQ(before, console.Records().size());
    EXPECT_TRUE(ReportFolderFiles().empty());
}

// A restore or quarantine-deletion report that fails ends the batch: nothing
// of the rows after it, nor the uploads of the rows before it, reaches the
// console. Only a transport failure drops the connection.
TEST_F(TarvoReportsTest, AFailedRestoreOrDeletionReportEndsTheBatch) {
    struct Case {
        int eventType;
        const char* fault;
        int connectedAfter;
    } cases[] = {{12, "error-page", 1}, {12, "drop", 0}, {15, "error-page", 1}, {15, "drop", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.eventType) + " " + c.fault);
        const int added = AddLoadPoint(testsupport::UniqueName(L"added"), L"C:\\a.exe");
        const int first = db_->AddChangeEventEntry(added, 0, 1);
        const int quarantined = AddLoadPoint(testsupport::UniqueName(L"quarantined"), L"C:\\q.exe");
        const int q = Quarantine(quarantined, 1);
        db_->AddChangeEventEntry(quarantined, 0, 3);
        db_->AddChangeEventEntry(q, 0, c.eventType);
        db_->AddChangeEventEntry(added, 0, 2);
        db_->AddChangeEventEntry(AddLoadPoint(testsupport::UniqueName(L"later"), L"C:\\l.exe"), 0, 1);

        ASSERT_TRUE(console_->Fault(c.fault));
        int connected = 1;
        const size_t before = RecordCount();
        EXPECT_EQ(0, reports_->ReportChanges(ids_, EventsFrom(first), connected));
        EXPECT_EQ(c.connectedAfter, connected);
        auto requests = Requests(before);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.eventType == 12 ? "restore" : "delete_quarantine",
                  requests[0].Field("event_tag"));
        EXPECT_EQ(std::to_string(q), requests[0].Field("key"));
        EXPECT_TRUE(ReportFolderFiles().empty());
    }
    // Without a fault the same kind of batch goes through to its end.
    const int quarantined = AddLoadPoint(L"restored", L"C:\\r.exe");
    const int q = Quarantine(quarantined, 1);
    const int first = db_->AddChangeEventEntry(q, 0, 12);
    db_->AddChangeEventEntry(q, 0, 15);
    int connected = 1;
    const size_t before = RecordCount();
    EXPECT_EQ(1, reports_->ReportChanges(ids_, EventsFrom(first), connected));
    auto requests = Requests(before);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("restore", requests[0].Field("event_tag"));
    EXPECT_EQ("delete_quarantine", requests[1].Field("event_tag"));
    const long long now = _time64(nullptr);
    EXPECT_NEAR(now, std::atoll(requests[1].Field("event_time_utc").c_str()), 60);
}

// Deletions go out last, each with its event time read as local time; a
// transport failure on one still lets the others go.
TEST_F(TarvoReportsTest, DeletionsCarryTheirLocalEventTimeInSecondsSince1970) {
    ScopedZone zone("JST-9");
    const int x = AddLoadPoint(L"x", L"C:\\x.exe");
    const int y = AddLoadPoint(L"y", L"C:\\y.exe");
    const int first = db_->AddChangeEventEntry(L"2026-01-02 09:30:00", x, 0, 2);
    db_->AddChangeEventEntry(L"2026-07-01 00:00:05", y, 0, 10);
    db_->AddChangeEventEntry(L"not a time", y, 0, 10);

    ASSERT_TRUE(console_->Fault("drop"));
    int connected = 1;
    const size_t before = RecordCount();
    EXPECT_EQ(1, reports_->ReportChanges(ids_, EventsFrom(first), connected));
    EXPECT_EQ(0, connected);
    auto requests = Requests(before);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("delete", requests[0].Field("event_tag"));
    EXPECT_EQ(std::to_string(x), requests[0].Field("key"));
    EXPECT_EQ(std::to_string(UtcSeconds("2026-01-02 00:30:00")),
              requests[0].Field("event_time_utc"));
    EXPECT_EQ(std::to_string(y), requests[1].Field("key"));
    EXPECT_EQ(std::to_string(UtcSeconds("2026-06-30 15:00:05")),
              requests[1].Field("event_time_utc"));
    const auto lines = LogLines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     L"Error: Send Delete Event Failed. 5"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     L"Error: Unreadable Event Time. " + std::to_wstring(y)));
}

// A full scan reports the load points the console has not heard of since
// the last synchronisation; a load point changed twice in a row is surveyed
// once.
TEST_F(TarvoReportsTest, AFullScanReportsTheLoadPointsAddedSinceTheLastSynchronisation) {
    const int old = AddLoadPoint(L"old", L"C:\\old.exe");
    ASSERT_TRUE(console_->SetCensus("census_file", ""));
    int connected = 1;
    ASSERT_EQ(1, reports_->Synchronise(ids_, connected));
    EXPECT_EQ(old, reports_->GetLastReportedLoadPointKey());
    const int n1 = AddLoadPoint(L"new 1", L"C:\\n1.exe");
    const int n2 = AddLoadPoint(L"new 2", L"C:\\n2.exe");
    ASSERT_GT(db_->AddEvalReportEntry(n2, 0, 9, 0, L"t:1"), 0);
    const int first = db_->AddChangeEventEntry(n1, 0, 13);
    db_->AddChangeEventEntry(n1, 0, 13);
    db_->AddChangeEventEntry(0, 0, 6);

    const size_t before = RecordCount();
    EXPECT_EQ(1, reports_->ReportChanges(ids_, EventsFrom(first), connected));
    EXPECT_EQ(n2, reports_->GetLastReportedLoadPointKey());
    auto requests = Requests(before);
    ASSERT_EQ(2u, requests.size());
    Upload survey = Read(requests[0]);
    EXPECT_EQ((std::vector<std::string>{std::to_string(n1), std::to_string(n2)}),
              KeysOf(survey.Root(), "Record"));
    // Only n2 has been evaluated.
    Upload eval = Read(requests[1]);
    ASSERT_NE(nullptr, eval.Root());
    EXPECT_EQ(std::vector<std::string>{"Report"}, ChildNames(eval.Root()));
    EXPECT_EQ(std::to_string(n2), ChildText(eval.Root()->FirstChildElement(), "LP_KEY"));
}

// Whatever becomes of an upload, its XML and gzip files are gone after it;
// a failure is logged with its code, never with the ids.
TEST_F(TarvoReportsTest, ReportFilesGoAfterEveryAttempt) {
    const int lp = AddLoadPoint(L"lp", L"C:\\lp.exe");
    ASSERT_GT(db_->AddEvalReportEntry(lp, 0, 5, 0, L"x:y"), 0);
    struct Case {
        const char* name;
        const char* fault;  // for the upload
        bool compressor;
        int result, connectedAfter;
        const wchar_t* logged;
        size_t requests;
    } cases[] = {
        {"sent", nullptr, true, 1, 1, nullptr, 1},
        {"refused", "error-page", true, 0, 1, L"Error: Send Eval Report Failed. 14", 1},
        {"dropped", "drop", true, 0, 0, L"Error: Send Eval Report Failed. 5", 1},
        {"no compressor", nullptr, false, 0, 1, L"Compression Failed (WinError): 2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.compressor) ::DeleteFileW((toolFolder_ + L"\\Zipperel.exe").c_str());
        if (c.fault) {
            ASSERT_TRUE(console_->Fault(c.fault));
        }
        int connected = 1;
        const size_t before = RecordCount();
        EXPECT_EQ(c.result, reports_->UploadEvalReports(ids_, {lp}, connected));
        EXPECT_EQ(c.connectedAfter, connected);
        EXPECT_EQ(c.requests, Requests(before).size());
        EXPECT_TRUE(ReportFolderFiles().empty());
        if (c.logged) {
            bool found = false;
            for (const std::wstring& line : LogLines())
                found = found || line.rfind(c.logged, 0) == 0;
            EXPECT_TRUE(found) << Narrow(c.logged);
        }
    }
    ExpectNoIdsLogged();
}

// The stored local quarantine time in UTC, across a day and a year and in
// a zone off by half an hour; an unreadable stamp gives an empty text.
TEST(TarvoReportDocuments, LocalStampsBecomeUtc) {
    struct Case {
        const char* zone;
        const wchar_t* local;
        const wchar_t* utc;
    } cases[] = {
        {"CET-1", L"2026-01-15 12:00:00", L"2026-01-15 11:00:00"},
        {"CET-1", L"2026-01-01 00:30:00", L"2025-12-31 23:30:00"},
        {"IST-5:30", L"2026-03-01 02:00:00", L"2026-02-28 20:30:00"},
        {"PST8", L"2026-12-31 20:15:00", L"2027-01-01 04:15:00"},
        {"UTC", L"2026-04-02 12:34:56", L"2026-04-02 12:34:56"},
        {"UTC", L"", L""},
        {"UTC", L"yesterday", L""},
        {"UTC", L"2026-13-45 99:00:00x", L""},
    };
    for (const Case& c : cases) {
        ScopedZone zone(c.zone);
        EXPECT_EQ(std::wstring(c.utc), TarvoReportXml::LocalStampToUtcStamp(c.local))
            << c.zone << " " << Narrow(c.local);
    }
}

}  // namespace
