// The survey of stored load points: a one-record report compared with its
// golden form (the file read from disk, the process of the last change as
// stored), the selection by stored rating, the rating rows it seeds, the
// progress it reports, indirections and the verification survey.

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "MainDatabaseFixture.h"
#include "SurveyXmlTestSupport.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelUtil/FileData.h"
#include "VostrelUtil/SurveyReport.h"
#include "VostrelUtil/VostrelProgress.h"
#include "VostrelUtil/VostrelSurvey.h"

using VostrelUtil::VostrelSurvey;
using surveyxml::Attr;
using surveyxml::Child;

namespace {

constexpr int kRun = 1;
constexpr int kService = 12;
constexpr int kBho = 15;

std::string U8(const std::wstring& text) { return TRVUtilities::WideToUtf8(text); }

// Fixed creation and write times: the golden texts do not depend on when
// the test ran.
void PinTimes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SYSTEMTIME written = {2020, 1, 0, 2, 3, 4, 5, 0};
    FILETIME writeTime;
    SystemTimeToFileTime(&written, &writeTime);
    EXPECT_TRUE(SetFileTime(file, &writeTime, nullptr, &writeTime));
    CloseHandle(file);
}

class RecordingProgress : public VostrelUtil::VostrelProgress {
public:
    void SetValues(int state, int pos, int lower, int upper, int step) override {
        calls.push_back("SetValues(" + std::to_string(state) + "," + std::to_string(pos) + "," +
                        std::to_string(lower) + "," + std::to_string(upper) + "," +
                        std::to_string(step) + ")");
    }
    void SetPos(int pos) override { calls.push_back("SetPos(" + std::to_string(pos) + ")"); }
    void SetRange(int, int) override { calls.push_back("SetRange"); }
    void SetState(int state) override {
        calls.push_back("SetState(" + std::to_string(state) + ")");
    }
    void SetStep(int) override { calls.push_back("SetStep"); }
    void StepIt() override { calls.push_back("StepIt"); }

    std::vector<std::string> calls;
};

}  // namespace

class SurveyOfLoadPoints : public MainDatabaseTest {
protected:
    void SetUp() override {
        MainDatabaseTest::SetUp();
        ASSERT_EQ(ratings.OpenDatabase(dir / L"Ratings.data", 0), 1);
    }

    // Saves the survey's report and reads it back.
    void Reload(VostrelSurvey& survey, TiXmlDocument& document) {
        const std::wstring path = dir / testsupport::UniqueName(L"survey") + L".xml";
        ASSERT_EQ(survey.SaveSurvey(path), 1);
        ASSERT_TRUE(surveyxml::LoadFile(path, document)) << document.ErrorDesc();
    }

    // The "key" of every "Record", in document order.
    std::vector<int> RecordKeys(VostrelSurvey& survey) {
        TiXmlDocument document;
        Reload(survey, document);
        std::vector<int> keys;
        const TiXmlElement* root = document.FirstChildElement("VostrelSurvey");
        for (int i = 0; Child(root, "Record", i); ++i) {
            keys.push_back(std::stoi(Attr(Child(root, "Record", i), "key")));
        }
        return keys;
    }

    int AddLoadPoint(const std::wstring& name, const std::wstring& commandLine, int type = kRun,
                     const std::wstring& user = L"ControlSet001") {
        const int key = db.AddLoadPointEntry(type, user, name, commandLine, L"");
        EXPECT_GT(key, 0);
        return key;
    }

    RatingDatabase ratings{nullptr};
};

TEST_F(SurveyOfLoadPoints, OneRecordWithItsProcessFilesMatchesTheGoldenDocument) {
    // The entry's file, with a known content.
    const std::wstring sample = dir / L"sample tool.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(sample, "survey sample\r\n"));
    PinTimes(sample);
    const int key = db.AddLoadPointEntry(kService, L"ControlSet001", std::wstring(L"Sample") +
                                         wchar_t(1) + L"Tool", L"\"" + sample + L"\" -q",
                                         L"Sample\tservice");
    ASSERT_GT(key, 0);

    // The process of its last change, stored with a signer and counter-signer.
    const std::wstring processFile = testsupport::ProgramDir() + L"\\util_tests.exe";
    const TRVUtilities::TRVFileInfo processInfo(processFile);
    const int signer = db.AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"sign@kelmar.test",
                                                   L"2018-03-07 14:05:09", 1);
    const int counter = db.AddDigitalSignatureEntry(L"Vostrel Test Time", L"",
                                                    L"2018-03-07 14:05:10", 1);
    ASSERT_EQ(db.UpdateDigitalSignatureEntry(signer, counter), 1);
    const int process = db.AddProcessEntry(processInfo, signer, 0);
    ASSERT_GT(process, 0);
    Exec("UPDATE Processes SET VERSION = '1.2.3', DESCRIPTION = 'Change' || char(1) || 'maker', "
         "COPYRIGHT = '', COMMENTS = '', COMPANY_NAME = '', INTERNAL_NAME = '', "
         "LEGAL_TRADEMARKS = '', ORIGINAL_FILE_NAME = '', PRODUCT_NAME = '', "
         "PRODUCT_VERSION = '' WHERE KEY = " + std::to_string(process));
    const int change = db.AddChangeEventEntry(L"2010-01-01 09:00:00", key, process, 1);
    ASSERT_GT(change, 0);
    ASSERT_EQ(db.UpdateLoadPointEntry(key, change), 1);

    const TRVUtilities::TRVFileInfo sampleInfo(sample);
    VostrelSurvey survey(&db, &ratings, nullptr);
    ASSERT_EQ(survey.TakeSurvey(), 1);
    TiXmlDocument document;
    Reload(survey, document);

    ProcessResultTable stored;
    ASSERT_EQ(db.FindProcessEntry(process, stored, 0), 1);

    std::string golden = R"(<?xml version="1.0" encoding="UTF-8" ?>
<VostrelSurvey version="2.3.4">
  <Record type="12" name="Sample Tool" key="@KEY@" user_name="ControlSet001">
    <CommandLine value="&quot;@PATH@&quot; -q" display_name="Sample&#x09;service">
      <ProcessFile path="@UPATH@" name="sample tool.exe">
        <FileData>
          <Size>@SIZE@</Size><Created>@CREATED@</Created><Modified>@MODIFIED@</Modified>
          <Accessed>@ACCESSED@</Accessed>
          <MD5>2b70156687bfadacaffb7ae17c2ebf3f</MD5>
          <SHA1>391d3fb9d12ff3a66e5ff0278b57438578435399</SHA1>
          <SHA256>a294947bfceb5ff68a647ad69daeacc15474f54a995654637f61b234c97014d4</SHA256>
        </FileData>
      </ProcessFile>
    </CommandLine>
    <ChangeProcessFile last_changed="2010-01-01 09:00:00" last_changed_utc="1262336400"
                       path="@PPATH@" name="util_tests.exe">
      <FileData>
        <Size>@PSIZE@</Size><Created>@PCREATED@</Created><Modified>@PMODIFIED@</Modified>
        <Accessed>@PACCESSED@</Accessed>
      </FileData>
      <MetaData>
        <FileVersion>1.2.3</FileVersion><Description>Change maker</Description>
        <Copyright/><Comments/><CompanyName/><InternalName/><LegalTrademarks/>
        <OriginalFilename/><ProductName/><ProductVersion/>
      </MetaData>
      <DigitalSignature>
        <Name>Kelmar Verozaru Inc.</Name><EMail>sign@kelmar.test</EMail>
        <SigningTime>2018-03-07 14:05:09</SigningTime>
        <CounterSignature>
          <Name>Vostrel Test Time</Name><EMail/><SigningTime>2018-03-07 14:05:10</SigningTime>
        </CounterSignature>
      </DigitalSignature>
    </ChangeProcessFile>
  </Record>
</VostrelSurvey>
)";
    using surveyxml::Replace;
    golden = Replace(golden, "@KEY@", std::to_string(key));
    golden = Replace(golden, "@PATH@", U8(sample));
    // The command-line resolver answers in lower case.
    golden = Replace(golden, "@UPATH@",
                     U8(TRVUtilities::UnexpandEnvironment(TRVUtilities::ToLowerW(sample))));
    golden = Replace(golden, "@SIZE@", U8(sampleInfo.GetSizeText()));
    golden = Replace(golden, "@CREATED@", U8(sampleInfo.GetCreationTime()));
    golden = Replace(golden, "@MODIFIED@", U8(sampleInfo.GetLastWriteTime()));
    // Reading the file may move its access time (the system decides when):
    // the survey's text is the time before or after the survey's own reads.
    const std::string accessed = surveyxml::Text(
        Child(Child(Child(Child(Child(document.RootElement(), "Record"), "CommandLine"),
                          "ProcessFile"),
                    "FileData"),
              "Accessed"));
    const TRVUtilities::TRVFileInfo afterSurvey(sample);
    EXPECT_TRUE(accessed == U8(sampleInfo.GetLastAccessTime()) ||
                accessed == U8(afterSurvey.GetLastAccessTime()))
        << accessed;
    golden = Replace(golden, "@ACCESSED@", accessed);
    golden = Replace(golden, "@PPATH@", U8(stored.GetProcessPath(0)));
    golden = Replace(golden, "@PSIZE@", U8(stored.GetFileSize(0)));
    golden = Replace(golden, "@PCREATED@", U8(stored.GetFileCreated(0)));
    golden = Replace(golden, "@PMODIFIED@", U8(stored.GetFileModified(0)));
    golden = Replace(golden, "@PACCESSED@", U8(stored.GetFileAccessed(0)));
    TiXmlDocument expected;
    expected.Parse(golden.c_str());
    ASSERT_FALSE(expected.Error()) << expected.ErrorDesc();

    EXPECT_EQ(surveyxml::FirstDifference(expected.RootElement(), document.RootElement()), "");
    const TiXmlDeclaration* declaration = document.FirstChild()->ToDeclaration();
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->Version(), "1.0");
    EXPECT_STREQ(declaration->Encoding(), "UTF-8");
    EXPECT_STREQ(declaration->Standalone(), "");

    // The surveyed file seeded its rating row: not rated, with its digests.
    RatingResultTable rating;
    ASSERT_EQ(ratings.FindRatingEntry(key, rating), 1);
    EXPECT_EQ(rating.GetRating(0), 0);
    EXPECT_EQ(rating.GetMD5(0), L"2b70156687bfadacaffb7ae17c2ebf3f");
    EXPECT_EQ(rating.GetSHA1(0), L"391d3fb9d12ff3a66e5ff0278b57438578435399");
    EXPECT_EQ(rating.GetFileSize(0), 15u);
}

TEST_F(SurveyOfLoadPoints, UtcTimeOfTheLastChangeInAZoneWithAnOffset) {
    // 09:00 at UTC+9 is midnight UTC; read back as local time it lands nine
    // hours earlier still.
    _putenv("TZ=JST-9");
    _tzset();
    int seconds = 0;
    const int parsed = VostrelUtil::LastChangedUtcSeconds(L"2010-01-01 09:00:00", seconds);
    int unparsed = 7;
    const int garbage = VostrelUtil::LastChangedUtcSeconds(L"yesterday", unparsed);
    _putenv("TZ=UTC");
    _tzset();
    EXPECT_EQ(parsed, 1);
    EXPECT_EQ(seconds, 1262271600);
    EXPECT_EQ(garbage, 0);
    EXPECT_EQ(unparsed, 7);

    int utc = 0;
    ASSERT_EQ(VostrelUtil::LastChangedUtcSeconds(L"2010-01-01 09:00:00", utc), 1);
    EXPECT_EQ(utc, 1262336400);
}

TEST_F(SurveyOfLoadPoints, MinimumRatingSelectsByStoredRating) {
    // One load point per stored rating, and one without a rating row.
    struct Point {
        const wchar_t* name;
        int rating;  // -1: no Ratings row
        int key;
    };
    std::vector<Point> points = {{L"unrated", -1, 0}, {L"not rated", 0, 0}, {L"safe", 1, 0},
                                 {L"undetermined", 2, 0}, {L"suspicious", 3, 0},
                                 {L"malicious", 4, 0}};
    for (Point& p : points) {
        p.key = AddLoadPoint(p.name, L"C:\\nowhere\\missing.exe");
        if (p.rating >= 0) {
            RatingEntry entry;
            entry.key = p.key;
            entry.rating = p.rating;
            ASSERT_EQ(ratings.SetRating(entry, nullptr, 0), 1);
        }
    }
    auto keysOf = [&](std::initializer_list<int> storedRatings) {
        std::vector<int> keys;
        for (const Point& p : points) {
            for (int r : storedRatings) {
                if (p.rating == r) keys.push_back(p.key);
            }
        }
        return keys;
    };
    struct Case {
        int minRating;
        int result;
        std::vector<int> keys;
    };
    const std::vector<Case> cases = {
        {-3, 1, keysOf({-1, 0, 2, 3, 4})}, {0, 1, keysOf({-1, 0, 2, 3, 4})},
        {1, 1, keysOf({-1, 0, 1, 2, 3, 4})}, {2, 1, keysOf({2, 3, 4})},
        {3, 1, keysOf({3, 4})}, {4, 1, keysOf({4})}, {5, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("minRating " + std::to_string(c.minRating));
        VostrelSurvey survey(&db, &ratings, nullptr);
        EXPECT_EQ(survey.TakeSurvey(c.minRating), c.result);
        EXPECT_EQ(RecordKeys(survey), c.keys);
    }
    // Selecting reads ratings only: no row was added or changed.
    RatingResultTable all;
    ASSERT_EQ(ratings.RequestRatings(all), 1);
    EXPECT_EQ(all.GetRowCount(), 5u);
}

TEST_F(SurveyOfLoadPoints, ProgressKeyListsAndSuccessiveSurveys) {
    std::list<int> keys;
    for (int i = 0; i < 3; ++i) {
        keys.push_back(AddLoadPoint(L"entry " + std::to_wstring(i), L"C:\\nowhere\\x.exe"));
    }
    RecordingProgress progress;
    VostrelSurvey survey(&db, &ratings, &progress);

    std::list<int> none;
    EXPECT_EQ(survey.TakeSurvey(none), 0);
    EXPECT_TRUE(progress.calls.empty());
    std::list<int> unknown = {9999};
    EXPECT_EQ(survey.TakeSurvey(unknown), 0);
    EXPECT_TRUE(progress.calls.empty());

    const std::list<int> before = keys;
    EXPECT_EQ(survey.TakeSurvey(keys), 1);
    EXPECT_EQ(keys, before);
    EXPECT_EQ(progress.calls,
              (std::vector<std::string>{"SetValues(2002,0,0,3,1)", "StepIt", "StepIt", "StepIt",
                                        "SetState(2001)"}));

    // A second survey appends to the same report; CreateSurvey starts anew.
    std::list<int> last = {keys.back()};
    EXPECT_EQ(survey.TakeSurvey(last), 1);
    std::vector<int> expected(keys.begin(), keys.end());
    expected.push_back(keys.back());
    EXPECT_EQ(RecordKeys(survey), expected);
    EXPECT_EQ(survey.CreateSurvey(), 1);
    EXPECT_EQ(RecordKeys(survey), std::vector<int>{});

    // Files that cannot be resolved still give a record, and no rating row.
    RatingResultTable all;
    EXPECT_EQ(ratings.RequestRatings(all), 0);
}

TEST_F(SurveyOfLoadPoints, IndirectionAndAnExistingRatingRow) {
    const std::wstring server = dir / L"server.dll";
    ASSERT_TRUE(testsupport::WriteFileBytes(server, "in-process server"));
    const int key = AddLoadPoint(L"{11111111-2222-3333-4444-555555555555}", L"ignored", kBho, L"");
    ASSERT_GT(db.AddIndirectionEntry(key, L"Helper Object", server), 0);
    RatingEntry entry;
    entry.key = key;
    entry.rating = 3;
    entry.comment = "kept";
    ASSERT_EQ(ratings.SetRating(entry, nullptr, 0), 1);

    VostrelSurvey survey(&db, &ratings, nullptr);
    ASSERT_EQ(survey.TakeSurvey(), 1);
    TiXmlDocument document;
    Reload(survey, document);
    const TiXmlElement* record = Child(document.RootElement(), "Record");
    const TiXmlElement* commandLine = Child(record, "CommandLine");
    EXPECT_EQ(Attr(commandLine, "value"), U8(server));
    EXPECT_EQ(Attr(commandLine, "display_name"), "Helper Object");
    EXPECT_EQ(Attr(Child(commandLine, "ProcessFile"), "name"), "server.dll");
    // No display name and no user: neither attribute.
    EXPECT_EQ(surveyxml::AttributeNames(record), "type,name,key");

    RatingResultTable rating;
    ASSERT_EQ(ratings.FindRatingEntry(key, rating), 1);
    EXPECT_EQ(rating.GetRating(0), 3);
    EXPECT_EQ(rating.GetComment(0), L"kept");
    EXPECT_EQ(rating.GetMD5(0), L"");
}

TEST_F(SurveyOfLoadPoints, VerificationSurveyListsStoredRatings) {
    VostrelSurvey survey(&db, &ratings, nullptr);
    EXPECT_EQ(survey.TakeVerificationSurvey(), 1);
    EXPECT_EQ(RecordKeys(survey), std::vector<int>{});

    RatingEntry entry;
    entry.key = 41;
    entry.rating = 4;
    RatingFileData file;
    file.md5 = "00112233445566778899aabbccddeeff";
    file.sha1 = "0123456789abcdef0123456789abcdef01234567";
    ASSERT_EQ(ratings.SetRating(entry, &file, 0), 1);
    entry.key = 42;
    entry.rating = 1;
    ASSERT_EQ(ratings.SetRating(entry, nullptr, 0), 1);

    EXPECT_EQ(survey.TakeVerificationSurvey(), 1);
    TiXmlDocument document;
    Reload(survey, document);
    const TiXmlElement* root = document.RootElement();
    ASSERT_EQ(surveyxml::CountChildren(root, "Verify"), 2);
    const TiXmlElement* first = Child(root, "Verify", 0);
    EXPECT_EQ(surveyxml::AttributeNames(first), "key,rating");
    EXPECT_EQ(Attr(first, "key"), "41");
    EXPECT_EQ(Attr(first, "rating"), "4");
    EXPECT_EQ(surveyxml::Text(Child(first, "MD5")), file.md5);
    EXPECT_EQ(surveyxml::Text(Child(first, "SHA1")), file.sha1);
    const TiXmlElement* second = Child(root, "Verify", 1);
    EXPECT_EQ(Attr(second, "key"), "42");
    EXPECT_EQ(surveyxml::Text(Child(second, "MD5")), "");
}

namespace {
// Reaches the survey's file-description cache.
class CacheProbe : public VostrelSurvey {
public:
    using VostrelSurvey::VostrelSurvey;
    using VostrelSurvey::GetFileInfoData;
};
}  // namespace

TEST_F(SurveyOfLoadPoints, FileDescriptionsAreCachedByPathWhateverItsCase) {
    const std::wstring file = dir / L"Cached.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "cached"));
    CacheProbe survey(&db, &ratings, nullptr);
    FileInfoData* first = survey.GetFileInfoData(file);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetSize(), TRVUtilities::TRVFileInfo(file).GetSizeText());
    EXPECT_EQ(survey.GetFileInfoData(TRVUtilities::ToUpperW(file)), first);
    EXPECT_EQ(survey.GetFileInfoData(dir / L"missing.exe"), nullptr);
    // A file that appears later is described then: a failure is not cached.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"missing.exe", "now here"));
    EXPECT_NE(survey.GetFileInfoData(dir / L"missing.exe"), nullptr);
}

// An unquoted program path with blanks: the record names the file that
// CreateProcess starts for that command line, a planted shorter candidate
// included, never the longer path the text seems to name.
TEST_F(SurveyOfLoadPoints, RecordNamesTheFileThatTheCommandLineStarts) {
    const std::wstring program = testsupport::ProgramDir() + L"\\util_helper_FakeZipperel.exe";
    const std::wstring vendor = dir / L"Program Files\\SomeVendor";
    ASSERT_TRUE(CreateDirectoryW((dir / L"Program Files").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(vendor.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(program.c_str(), (vendor + L"\\fapp.exe").c_str(), FALSE));
    struct Case {
        const char* what;
        const wchar_t* planted;  // relative to the folder, null for none
        const wchar_t* arguments;
        const wchar_t* started;  // file name of the program that runs
    } cases[] = {
        {"nothing planted", nullptr, L"", L"fapp.exe"},
        {"nothing planted, with arguments", nullptr, L" -q /x", L"fapp.exe"},
        {"C:\\Program.exe planted", L"Program.exe", L"", L"Program.exe"},
        {"C:\\Program.exe planted, with arguments", L"Program.exe", L" -q", L"Program.exe"},
        // The longer candidate exists as well: the shorter one still runs.
        {"a longer candidate planted", L"Program Files\\SomeVendor\\fapp.exe x.exe", L" x",
         L"fapp.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring planted = c.planted ? dir / c.planted : std::wstring();
        if (c.planted) {
            ASSERT_TRUE(CopyFileW(program.c_str(), planted.c_str(), FALSE));
        }
        Exec("DELETE FROM LoadPoints");
        const std::wstring commandLine = vendor + L"\\fapp.exe" + c.arguments;
        AddLoadPoint(L"SomeVendor", commandLine);

        VostrelSurvey survey(&db, &ratings, nullptr);
        ASSERT_EQ(survey.TakeSurvey(), 1);
        TiXmlDocument document;
        Reload(survey, document);
        const TiXmlElement* file =
            Child(Child(Child(document.RootElement(), "Record"), "CommandLine"), "ProcessFile");
        ASSERT_NE(file, nullptr);
        const std::wstring named =
            TRVUtilities::ExpandEnvironment(TRVUtilities::Utf8ToWide(Attr(file, "path")));

        // What Windows runs for the same line (no application name given).
        std::wstring line = commandLine;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                                   CREATE_SUSPENDED, nullptr, nullptr, &startup, &process));
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        BOOL queried = QueryFullProcessImageNameW(process.hProcess, 0, image, &size);
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_TRUE(queried);
        EXPECT_EQ(_wcsicmp(named.c_str(), image), 0) << U8(named) << " / " << U8(image);
        EXPECT_EQ(_stricmp(Attr(file, "name").c_str(), U8(c.started).c_str()), 0)
            << Attr(file, "name");
        if (c.planted) {
            ASSERT_TRUE(DeleteFileW(planted.c_str()));
        }
    }
}
