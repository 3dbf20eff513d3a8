// Answers of the stand-in console as the operations read them: faults of the
// transport and the document, lists with odd items, census keys and the
// client-update download.

#include <shlobj.h>

#include "ConsoleFixture.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/PatchFolder.h"
#include "TarvoSystem.h"

using namespace TarvoNet;

TEST_F(ConsoleTest, FaultsOfTheAnswerGiveTheirCodes) {
    struct Case {
        const char* fault;
        std::string arg;
        int acknowledgement;  // SendProfileTypeSetting
        int data;             // RequestEvalCensus
    } cases[] = {
        {"size", "1048575", 0, 0},
        {"size", "1048576", TarvoAnswerTooLarge, TarvoAnswerTooLarge},
        {"size", "1500000", TarvoAnswerTooLarge, TarvoAnswerTooLarge},
        {"error-page", "", TarvoNoResponse, TarvoNoResponse},
        {"not-xml", "", TarvoNotXml, TarvoNotXml},
        {"no-type", "", TarvoNoResponse, TarvoNoResponse},
        {"empty", "", TarvoEmptyAnswer, TarvoEmptyAnswer},
        // No answer at all: the connection broke, as if the form had not gone.
        {"drop", "", TarvoSendFailed, TarvoSendFailed},
        // An answer that came but not whole could not be read.
        {"cut", "10", TarvoReadFailed, TarvoReadFailed},
        {"answer", "<Response type=\"1\"/>", 0, 0},  // no "Value": an empty list
        {"answer", "<Response type=\"0\"><ErrorCode>5</ErrorCode></Response>", TarvoRevoked,
         TarvoRevoked},
        {"answer", "<Response type=\"0\"><ErrorCode>1</ErrorCode></Response>", TarvoConsoleError,
         TarvoConsoleError},
        {"answer", "<Response type=\"0\"><ErrorCode>2</ErrorCode></Response>", TarvoConsoleError,
         TarvoConsoleError},
        {"answer", "<Response type=\"0\"/>", TarvoConsoleError, TarvoConsoleError},
        {"answer", "<Response type=\"3\"/>", TarvoBadData, TarvoUnexpectedType},
        {"answer", "<Response type=\"2\"/>", TarvoBadData, TarvoUnexpectedType},
        {"answer", "<Response type=\"x\"><ErrorCode>5</ErrorCode></Response>", TarvoRevoked,
         TarvoRevoked},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.fault) + " " + c.arg.substr(0, 60);
        ASSERT_TRUE(Console().Fault(c.fault, c.arg));
        EXPECT_EQ(c.acknowledgement, Control().SendProfileTypeSetting(L"uid-f", 1)) << what;
        ASSERT_TRUE(Console().Fault(c.fault, c.arg));
        TarvoResponseList keys;
        EXPECT_EQ(c.data, Control().RequestEvalCensus(L"uid-f", keys)) << what;
    }
}

TEST_F(ConsoleTest, CensusKeysAndParseRawList) {
    struct Case {
        const wchar_t* text;
        int result;
        std::vector<int> list;
    } cases[] = {
        {L"12,7,0", 0, {12, 7, 0}},
        {L"12, 7", 0, {12, 7}},
        {L"12,,7", 1, {12}},
        {L"12,x", 1, {12}},
        {L"", 0, {}},
        {L"-4,+5", 0, {-4, 5}},
        {L"0", 0, {0}},
        {L"00", 1, {}},
        {L"12,", 1, {12}},
    };
    for (const auto& c : cases) {
        TarvoResponseList list;
        list.ParseRawList(L"99,98");
        EXPECT_EQ(c.result, list.ParseRawList(c.text)) << std::wstring(c.text).size();
        ASSERT_EQ(c.list.size(), list.GetCount());
        EXPECT_EQ(c.list.empty() ? 1 : 0, list.IsEmpty());
        for (size_t i = 0; i < c.list.size(); ++i) EXPECT_EQ(c.list[i], list.GetAt(i));
    }

    // The console asks for keys; a malformed list leaves the caller's list as it was.
    ASSERT_TRUE(Console().SetCensus("eval_census", "4,8,15"));
    TarvoResponseList keys;
    ASSERT_EQ(0, Control().RequestEvalCensus(L"acct", L"uid-c", keys));
    ASSERT_EQ(3u, keys.GetCount());
    EXPECT_EQ(15, keys.GetAt(2));
    ASSERT_TRUE(Console().SetCensus("eval_census", "4,,8"));
    EXPECT_EQ(TarvoBadData, Control().RequestEvalCensus(L"uid-c", keys));
    EXPECT_EQ(3u, keys.GetCount());

    // An uploaded census is answered with the keys of its entries.
    testsupport::TempDir temp;
    const std::wstring file = temp / L"tarvo_census.xml.gz";
    ASSERT_TRUE(testsupport::WriteFileBytes(
        file, Gzip("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<TarvoCensus version=\"2.3.4\">"
                   "<Entry key=\"21\" last_changed=\"2026-01-01 10:00:00\" /><Entry key=\"34\" />"
                   "</TarvoCensus>\n")));
    const size_t before = RecordCount();
    ASSERT_EQ(0, Control().SendCensus(L"uid-c", file, keys));
    ASSERT_EQ(2u, keys.GetCount());
    EXPECT_EQ(21, keys.GetAt(0));
    EXPECT_EQ(34, keys.GetAt(1));
    auto records = RecordsSince(before);
    ASSERT_EQ(1u, records.size());
    ASSERT_EQ(1u, records[0].files.size());
    EXPECT_EQ("TarvoCensus", records[0].files[0].root);
    EXPECT_NE(std::string::npos, records[0].files[0].data.find("last_changed"));
}

TEST_F(ConsoleTest, MessageListTable) {
    struct Expected {
        int type;
        int target;
    };
    struct Case {
        const char* inner;
        std::vector<Expected> messages;
    } cases[] = {
        {"<Message type=\"1\" target=\"42\"/><Message type=\"6\" target=\"0\"/>",
         {{1, 42}, {6, 0}}},
        {"<Message target=\"42\"/><Message type=\"3\" target=\"7\"/>", {{3, 7}}},  // no type
        {"<Message type=\"2\"/>", {{2, 0}}},                                       // no target
        {"<Message type=\"0\" target=\"5\"/><Message type=\"x\" target=\"5\"/>", {}},
        {"<Message type=\"4\" target=\"abc\"/><Other type=\"1\" target=\"1\"/>", {{4, 0}}},
        {"<Message type=\"9\" target=\"-1\"/>", {{9, -1}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Console().QueueRawMessages("uid-m", c.inner));
        TarvoMessageList* list = nullptr;
        ASSERT_EQ(0, Control().RequestTarvoMessages(L"uid-m", &list)) << c.inner;
        ASSERT_NE(nullptr, list);
        ASSERT_EQ(c.messages.size(), list->GetCount()) << c.inner;
        EXPECT_EQ(c.messages.empty() ? 1 : 0, list->IsEmpty());
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(c.messages[i].type, static_cast<int>(list->GetAt(i).GetType())) << c.inner;
            EXPECT_EQ(c.messages[i].target, list->GetAt(i).GetTarget()) << c.inner;
        }
        delete list;
    }

    // The queue is emptied by a retrieval.
    ASSERT_TRUE(Console().QueueMessage("uid-q", "1", "10"));
    ASSERT_TRUE(Console().QueueMessage("uid-q", "5", "11"));
    TarvoMessageList* first = nullptr;
    ASSERT_EQ(0, Control().RequestTarvoMessages(L"acct", L"uid-q", &first));
    EXPECT_EQ(2u, first->GetCount());
    delete first;
    TarvoMessageList* second = nullptr;
    ASSERT_EQ(0, Control().RequestTarvoMessages(L"uid-q", &second));
    EXPECT_EQ(1, second->IsEmpty());
    delete second;

    // No "Messages" element: malformed, nothing handed out.
    ASSERT_TRUE(Console().Fault("answer", "<Response type=\"2\"><Settings/></Response>"));
    TarvoMessageList* none = nullptr;
    EXPECT_EQ(TarvoBadData, Control().RequestTarvoMessages(L"uid-q", &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(TarvoBadData, Control().RequestTarvoMessages(L"uid-q", nullptr));
}

TEST_F(ConsoleTest, SettingsTable) {
    struct Case {
        const char* level;  // through the console's profile table, or
        const char* raw;    // the inner XML of "Settings"
        int expected;
    } cases[] = {
        {"2", nullptr, 2},
        {"7", nullptr, -1},
        {"-1", nullptr, -1},
        {"-2", nullptr, -1},
        {"0", nullptr, 0},
        {"3x", nullptr, 3},
        {nullptr, "", -1},
        {nullptr, "<Setting name=\"profile_level\" value=\"1\"/><Setting name=\"profile_level\"/>",
         1},
        {nullptr,
         "<Setting name=\"profile_level\" value=\"1\"/><Setting name=\"profile_level\" "
         "value=\"\"/>",
         1},
        {nullptr,
         "<Setting name=\"profile_level\" value=\"1\"/><Setting name=\"profile_level\" "
         "value=\"3\"/>",
         3},
        {nullptr, "<Setting name=\"Profile_Level\" value=\"2\"/><Setting value=\"2\"/>", -1},
        {nullptr, "<Setting name=\"profile_level\" value=\"99999999999\"/>", -1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string uid = "uid-s" + std::to_string(++n);
        ASSERT_TRUE(c.level ? Console().SetProfileLevel(uid, c.level)
                            : Console().SetRawSettings(uid, c.raw));
        TarvoClientSettingData* settings = nullptr;
        ASSERT_EQ(0, Control().RequestTarvoClientSettings(L"", std::wstring(uid.begin(), uid.end()),
                                                          &settings));
        ASSERT_NE(nullptr, settings);
        EXPECT_EQ(c.expected, settings->GetGroupProfileLevel()) << (c.level ? c.level : c.raw);
        delete settings;
    }
    // No "Settings" element at all: level -1, success.
    ASSERT_TRUE(Console().Fault("answer", "<Response type=\"2\"/>"));
    TarvoClientSettingData* bare = nullptr;
    ASSERT_EQ(0, Control().RequestTarvoClientSettings(L"acct", L"uid-s0", &bare));
    EXPECT_EQ(-1, bare->GetGroupProfileLevel());
    delete bare;
    ASSERT_TRUE(Console().Fault("answer", "<Response type=\"1\"/>"));
    TarvoClientSettingData* wrong = nullptr;
    EXPECT_EQ(TarvoUnexpectedType, Control().RequestTarvoClientSettings(L"", L"uid-s0", &wrong));
    EXPECT_EQ(nullptr, wrong);
}

namespace {

// The common data folder's product folder, made the way the service's
// settings make it; the patch folder below it is removed by the test.
struct PatchFolderScope {
    std::wstring folder = PatchFolderPath();
    PatchFolderScope() {
        const std::wstring company = TRVUtilities::JoinPath(
            TRVUtilities::GetSpecialFolder(CSIDL_COMMON_APPDATA), L"Kelmar Verozaru");
        CreateDirectoryW(company.c_str(), nullptr);
        CreateDirectoryW((company + L"\\Vostrel").c_str(), nullptr);
        testsupport::RemoveTree(folder);
    }
    ~PatchFolderScope() { testsupport::RemoveTree(folder); }
};

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

size_t DownloadsSince(const std::vector<standins::ConsoleRecord>& records) {
    size_t n = 0;
    for (const auto& record : records) n += record.action == "11";
    return n;
}

}  // namespace

TEST_F(ConsoleTest, ClientUpdateDownloadsOnlyPlainNamesIntoThePatchFolder) {
    PatchFolderScope scope;
    std::string payload = "MZ";
    for (int i = 0; i < 200000; ++i) payload += static_cast<char>(i * 7);  // several chunks
    ASSERT_TRUE(Console().SetFile("VostrelPatch-2.4.exe", payload));

    // No update: nothing downloaded, the path keeps its value.
    size_t before = RecordCount();
    EXPECT_EQ(0, Control().RequestTarvoClientUpdate(L"uid-u", L"2.3.4"));
    EXPECT_EQ(0u, DownloadsSince(RecordsSince(before)));
    EXPECT_EQ(L"", Control().GetTarvoUpdateDownloadPath());
    EXPECT_FALSE(Exists(scope.folder));

    // An existing longer file is replaced by exactly the downloaded bytes.
    ASSERT_TRUE(Console().SetUpdate("2.3.5", "File:VostrelPatch-2.4.exe"));
    const std::wstring target = scope.folder + L"\\VostrelPatch-2.4.exe";
    ASSERT_TRUE(TRVUtilities::PreparePatchFolder(scope.folder));
    ASSERT_TRUE(testsupport::WriteFileBytes(target, payload + payload));
    before = RecordCount();
    ASSERT_EQ(0, Control().RequestTarvoClientUpdate(L"uid-u", L"2.3.5"));
    EXPECT_EQ(target, Control().GetTarvoUpdateDownloadPath());
    EXPECT_TRUE(testsupport::ReadFileBytes(target) == payload);
    auto records = RecordsSince(before);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("11", records[1].action);
    EXPECT_EQ((std::vector<std::string>{"action", "file_name", "uid"}), records[1].FieldNames());
    EXPECT_EQ("VostrelPatch-2.4.exe", records[1].Field("file_name"));

    // "OK" afterwards leaves the path as it was.
    EXPECT_EQ(0, Control().RequestTarvoClientUpdate(L"uid-u", L"2.3.4"));
    EXPECT_EQ(target, Control().GetTarvoUpdateDownloadPath());

    struct Refused {
        const char* result;
    } refused[] = {
        {"File:..\\evil.exe"},
        {"File:../evil.exe"},
        {"File:sub/evil.exe"},
        {"File:C:\\evil.exe"},
        {"File:C:evil.exe"},
        {"File:evil.exe:stream"},
        {"File:"},
        {"File"},
        {"Later:evil.exe"},
        {"file:VostrelPatch-2.4.exe"},
        {"File:\\\\server\\share\\evil.exe"},
        {"File:Missing.exe"},  // not on the console: the download fails
        // Names Windows opens as devices, and names it would shorten.
        {"File:NUL"},
        {"File:AUX.exe"},
        {"File:COM1"},
        {"File:con"},
        {"File:lpt1.txt"},
        {"File:Com9.tar.gz"},
        {"File:x.exe."},
    };
    for (const auto& r : refused) {
        ASSERT_TRUE(Console().SetUpdate("9.9", r.result));
        before = RecordCount();
        EXPECT_EQ(TarvoReadFailed, Control().RequestTarvoClientUpdate(L"uid-u", L"9.9"))
            << r.result;
        EXPECT_EQ(target, Control().GetTarvoUpdateDownloadPath()) << r.result;
        if (std::string(r.result) != "File:Missing.exe") {
            EXPECT_EQ(0u, DownloadsSince(RecordsSince(before))) << r.result;
        }
    }
    EXPECT_FALSE(Exists(scope.folder + L"\\..\\evil.exe"));
    EXPECT_FALSE(Exists(L"C:\\evil.exe"));

    // An empty "Result" and answers of other types.
    ASSERT_TRUE(Console().Fault("answer", "<Response type=\"1\"><Result/></Response>"));
    EXPECT_EQ(TarvoReadFailed, Control().RequestTarvoClientUpdate(L"uid-u", L"2.3.5"));
    ASSERT_TRUE(Console().Fault("answer", "<Response type=\"2\"/>"));
    EXPECT_EQ(TarvoUnexpectedType, Control().RequestTarvoClientUpdate(L"uid-u", L"2.3.5"));
}

// The download of an offered update is taken as every answer is: whole by
// its length, or without one ended by the close (nginx and apache give a PHP
// script's output no length), byte for byte; whether the program in it is
// whole is judged by the service from the program itself. One cut short of
// its length is no update: the operation gives 2, the control says why, and
// nothing of it, nor an earlier file of that name, stays in the patch folder.
TEST_F(ConsoleTest, AnUpdateDownloadIsTakenByItsFramingAndNothingShortOfItsLengthStays) {
    PatchFolderScope scope;
    std::string payload = "MZ";
    for (int i = 0; payload.size() < 70019; ++i) payload += static_cast<char>(i * 13);
    ASSERT_TRUE(Console().SetFile("VostrelPatch-2.5.exe", payload));
    ASSERT_TRUE(Console().SetUpdate("2.4.0", "File:VostrelPatch-2.5.exe"));
    const std::wstring target = scope.folder + L"\\VostrelPatch-2.5.exe";
    struct Case {
        const char* fault;
        const char* arg;
        int download;
        size_t kept;  // bytes of the payload taken
    } cases[] = {
        {"cut-close", "70019", TarvoSuccess, 70019},
        // What the close ended is all the transfer can know of.
        {"cut-close", "35009", TarvoSuccess, 35009},
        {"cut", "32704", TarvoDownloadIncomplete, 0},
        {"cut", "0", TarvoDownloadIncomplete, 0},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.fault) + " " + c.arg;
        ASSERT_TRUE(TRVUtilities::PreparePatchFolder(scope.folder));
        ASSERT_TRUE(testsupport::WriteFileBytes(target, "an earlier download"));
        ASSERT_TRUE(Console().Fault("pass"));  // the update question is answered as it should
        ASSERT_TRUE(Console().Fault(c.fault, c.arg));
        const size_t before = RecordCount();
        EXPECT_EQ(c.download == TarvoSuccess ? TarvoSuccess : TarvoReadFailed,
                  Control().RequestTarvoClientUpdate(L"uid-u", L"2.4.0"))
            << what;
        EXPECT_EQ(c.download, Control().GetTarvoUpdateDownloadResult()) << what;
        EXPECT_EQ(1u, DownloadsSince(RecordsSince(before))) << what;
        if (c.download == TarvoSuccess) {
            EXPECT_TRUE(testsupport::ReadFileBytes(target) == payload.substr(0, c.kept)) << what;
            EXPECT_EQ(target, Control().GetTarvoUpdateDownloadPath()) << what;
        } else {
            EXPECT_FALSE(Exists(target)) << what;
        }
    }
    // The same download with its length is taken.
    ASSERT_EQ(TarvoSuccess, Control().RequestTarvoClientUpdate(L"uid-u", L"2.4.0"));
    EXPECT_EQ(TarvoSuccess, Control().GetTarvoUpdateDownloadResult());
    EXPECT_EQ(target, Control().GetTarvoUpdateDownloadPath());
    EXPECT_TRUE(testsupport::ReadFileBytes(target) == payload);
}

// What the control says of the last download is what the last question
// led to: after a download cut short, a question that fails before any
// download, or one answered "OK", leaves no "incomplete" behind it (the
// service would take that for a download to ask for again and say so).
TEST_F(ConsoleTest, AQuestionWithoutADownloadLeavesNoEarlierDownloadResult) {
    PatchFolderScope scope;
    std::string payload = "MZ";
    for (int i = 0; payload.size() < 70019; ++i) payload += static_cast<char>(i * 13);
    ASSERT_TRUE(Console().SetFile("VostrelPatch-2.6.exe", payload));
    ASSERT_TRUE(Console().SetUpdate("2.5.0", "File:VostrelPatch-2.6.exe"));
    struct Later {
        const char* what;
        const char* fault;
        std::string arg;
        int result;
    } laters[] = {
        {"the connection dropped", "drop", "", TarvoSendFailed},
        {"an answer that is no XML", "not-xml", "", TarvoNotXml},
        {"an empty Result", "answer", "<Response type=\"1\"><Result/></Response>",
         TarvoReadFailed},
        {"a name refused", "answer",
         "<Response type=\"1\"><Result>File:..\\evil.exe</Result></Response>", TarvoReadFailed},
        {"no update", "answer", "<Response type=\"1\"><Result>OK</Result></Response>",
         TarvoSuccess},
    };
    for (const Later& later : laters) {
        SCOPED_TRACE(later.what);
        ASSERT_TRUE(Console().Fault("pass"));
        ASSERT_TRUE(Console().Fault("cut", "32704"));
        ASSERT_EQ(TarvoReadFailed, Control().RequestTarvoClientUpdate(L"uid-u", L"2.5.0"));
        ASSERT_EQ(TarvoDownloadIncomplete, Control().GetTarvoUpdateDownloadResult());
        ASSERT_TRUE(Console().Fault(later.fault, later.arg));
        const size_t before = RecordCount();
        EXPECT_EQ(later.result, Control().RequestTarvoClientUpdate(L"uid-u", L"2.5.0"));
        EXPECT_EQ(TarvoSuccess, Control().GetTarvoUpdateDownloadResult());
        EXPECT_EQ(0u, DownloadsSince(RecordsSince(before)));
    }
}

TEST_F(ConsoleTest, PatchFolderThatIsALinkTakesNoDownload) {
    PatchFolderScope scope;
    testsupport::TempDir elsewhere;
    ASSERT_TRUE(testsupport::MakeDirectoryLink(scope.folder, elsewhere.Path()));
    ASSERT_TRUE(Console().SetFile("Patch.exe", "MZ"));
    ASSERT_TRUE(Console().SetUpdate("3.0", "File:Patch.exe"));
    const size_t before = RecordCount();
    EXPECT_EQ(TarvoReadFailed, Control().RequestTarvoClientUpdate(L"uid-u", L"3.0"));
    EXPECT_EQ(0u, DownloadsSince(RecordsSince(before)));
    EXPECT_FALSE(Exists(elsewhere / L"Patch.exe"));
    EXPECT_TRUE(testsupport::RemoveDirectoryLink(scope.folder));
}
