#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TRVUtilities/ServerAddress.h"
#include "autorun/AutorunList.h"
#include "process/WebLookups.h"
#include "RecordingUrls.h"
#include "testsupport/TestSupport.h"

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";

// A REG_SZ server setting under the product's key for the test's length;
// whatever was there before comes back.
class ServerSetting {
public:
    ServerSetting(const wchar_t* name, const std::wstring& value) : name_(name) {
        DWORD size = 0;
        had_ = RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, name, RRF_RT_REG_SZ, nullptr,
                            nullptr, &size) == ERROR_SUCCESS;
        if (had_) {
            old_.resize(size / sizeof(wchar_t));
            RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, name, RRF_RT_REG_SZ, nullptr,
                         old_.data(), &size);
            old_.resize(wcslen(old_.c_str()));
        }
        Set(value);
    }
    ~ServerSetting() {
        if (had_) {
            Set(old_);
        } else {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE, &key) == 0) {
                RegDeleteValueW(key, name_.c_str());
                RegCloseKey(key);
            }
        }
    }

private:
    void Set(const std::wstring& value) {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, name_.c_str(), REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    std::wstring name_;
    bool had_ = false;
    std::wstring old_;
};

ReportRecord* AddRow(AutorunList& list, const std::wstring& command, const std::wstring& tooltip) {
    ReportRecord* record = list.View().Model().AddRecord();
    auto data = std::make_unique<LoadPointRowData>();
    data->type = 1;
    data->key = 1;
    data->entryName = L"Entry";
    data->commandLine = command;
    record->Cell(kColumnType)->itemData = std::move(data);
    record->Cell(kColumnRating)->SetTooltip(tooltip);
    return record;
}

// "abc": the digests md5sum and sha1sum give for it.
constexpr char kContent[] = "abc";
constexpr wchar_t kMd5[] = L"900150983cd24fb0d6963f7d28e17f72";
constexpr wchar_t kSha1[] = L"a9993e364706816aba3e25717850c26c9cd0d89d";

}  // namespace

TEST(WebLookups, WordsArePercentEncodedSoTheyStayOneWord) {
    struct Case {
        std::wstring text, encoded;
    } cases[] = {
        {L"prog.exe", L"prog.exe"},
        {L"a&b#c+d", L"a%26b%23c%2Bd"},
        {L"my file~_-.txt", L"my%20file~_-.txt"},
        {L"a=b?c/d%e:f", L"a%3Db%3Fc%2Fd%25e%3Af"},
        {L"ファイル", L"%E3%83%95%E3%82%A1%E3%82%A4%E3%83%AB"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentEncodeWord(c.text), c.encoded) << c.text;
}

TEST(WebLookups, AddressesUseTheBuiltInHostsOrTheSettings) {
    EXPECT_EQ(BuildWebSearchUrl(L"a&b#c+d", kMd5),
              std::wstring(L"https://search.kelmarverozaru.com/search?q=a%26b%23c%2Bd%20") + kMd5);
    EXPECT_EQ(BuildRatingSearchUrl(kSha1),
              std::wstring(L"https://zpr.kelmarverozaru.com/zpr-live/zpr_search.php?search=") +
                  kSha1);
    EXPECT_EQ(BuildFileReportUrl(L"prog.exe"),
              L"https://files.kelmarverozaru.com/file_report/prog.exe.html");
    {
        ServerSetting search(TRVUtilities::ServerValue::WebSearch, L"find.example.net");
        ServerSetting rating(TRVUtilities::ServerValue::RatingSearch, L"rate.example.net:8443");
        ServerSetting report(TRVUtilities::ServerValue::FileReport, L"report.example.net");
        EXPECT_EQ(BuildWebSearchUrl(L"x", L"y"), L"https://find.example.net/search?q=x%20y");
        // The browser gets host and path: a configured port is not passed on.
        EXPECT_EQ(BuildRatingSearchUrl(L"00"),
                  L"https://rate.example.net/zpr-live/zpr_search.php?search=00");
        EXPECT_EQ(BuildFileReportUrl(L"a b"),
                  L"https://report.example.net/file_report/a%20b.html");
    }
    // A malformed setting falls back to the built-in host.
    ServerSetting bad(TRVUtilities::ServerValue::WebSearch, L"a:b:c");
    EXPECT_EQ(BuildWebSearchUrl(L"x", L"y"), L"https://search.kelmarverozaru.com/search?q=x%20y");
}

TEST(WebLookups, TooltipsSplitAtTheFirstColonAndPathsGiveTheirFileName) {
    std::wstring first = L"untouched", second = L"untouched";
    EXPECT_FALSE(SplitRatingTooltip(L"no colon", first, second));
    EXPECT_EQ(first, L"untouched");
    ASSERT_TRUE(SplitRatingTooltip(L"a:b:c", first, second));
    EXPECT_EQ(first, L"a");
    EXPECT_EQ(second, L"b:c");
    ASSERT_TRUE(SplitRatingTooltip(L":", first, second));
    EXPECT_EQ(first, L"");
    EXPECT_EQ(second, L"");

    EXPECT_EQ(FileNameOfPath(L"C:\\dir\\prog.exe"), L"prog.exe");
    EXPECT_EQ(FileNameOfPath(L"prog.exe"), L"prog.exe");
    EXPECT_EQ(FileNameOfPath(L"C:\\dir\\"), L"");
}

TEST(WebLookups, ADoubleClickLooksUpTheTargetFileOrTheRatingTooltip) {
    testsupport::TempDir dir;
    std::wstring program = dir / L"a&b#c+d.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(program, kContent));
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    ReportRecord* row = AddRow(list, L"\"" + program + L"\" /run", L"Trojan:Win32/Fake");
    ReportRecord* missing = AddRow(list, L"\"" + (dir / L"gone.exe") + L"\"", L"no colon here");
    ReportRecord* bare = list.View().Model().AddRecord();

    struct Case {
        const char* what;
        ReportRecord* record;
        int column;
        std::vector<std::wstring> opened;
    } cases[] = {
        {"entry name cell", row, kColumnEntryName,
         {L"https://search.kelmarverozaru.com/search?q=a%26b%23c%2Bd.exe%20" + std::wstring(kMd5),
          L"https://zpr.kelmarverozaru.com/zpr-live/zpr_search.php?search=" + std::wstring(kSha1)}},
        {"rating cell", row, kColumnRating,
         {L"https://search.kelmarverozaru.com/search?q=Trojan%20Win32%2FFake"}},
        {"rating cell without colon", missing, kColumnRating, {}},
        {"missing target", missing, kColumnCommandLine, {}},
        {"record without row data", bare, kColumnEntryName, {}},
        {"no record", nullptr, kColumnEntryName, {}},
    };
    for (const Case& c : cases) {
        RecordingUrls urls;
        EXPECT_EQ(LookUpRowOnWeb(c.record, c.column, urls), static_cast<int>(c.opened.size()))
            << c.what;
        EXPECT_EQ(urls.opened, c.opened) << c.what;
    }
}
