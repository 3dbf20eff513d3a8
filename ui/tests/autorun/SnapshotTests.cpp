#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "TRVUtilities/LegacyResolver.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "autorun/AutorunList.h"
#include "autorun/Snapshot.h"
#include "SnapshotReadBack.h"
#include "testsupport/TestSupport.h"

namespace {

ReportRecord* AddRow(AutorunList& list, int type, const std::wstring& user, const std::wstring& name,
                     const std::wstring& label, int changeEventKey) {
    ReportRecord* record = list.View().Model().AddRecord();
    auto data = std::make_unique<LoadPointRowData>();
    data->type = type;
    data->key = static_cast<int>(list.View().Model().RecordCount());
    data->userId = user;
    data->entryName = name;
    data->commandLine = L"C:\\" + name + L".exe";
    data->changeEventKey = changeEventKey;
    record->Cell(kColumnType)->itemData = std::move(data);
    record->Cell(kColumnType)->SetText(label);
    record->Cell(kColumnEntryName)->SetText(name);
    record->Cell(kColumnCommandLine)->value = L"C:\\" + name + L".exe";
    return record;
}

class FakeDialogs : public VostrelWindow::IFileDialogs {
public:
    bool AskSavePath(HWND, const std::wstring&, const std::wstring& filter,
                     const std::wstring& extension, std::wstring& path) override {
        askedFilter = filter;
        askedExtension = extension;
        askedName = path;
        if (answer.empty()) return false;
        path = answer;
        return true;
    }
    bool AskOpenPath(HWND, const std::wstring&, const std::wstring&, std::wstring&) override {
        return false;
    }
    std::wstring answer, askedFilter, askedExtension, askedName;
};

}  // namespace

TEST(SnapshotFile, SectionsByChangeEventOverEveryCategoryAndTheTabComesBack) {
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    AddRow(list, LP_RUN, L"", L"Changed", L"[全ユーザー] 実行", 7);
    AddRow(list, LP_SERVICE, L"ControlSet001", L"Service", L"[CurrentControlSet] サービス", 0);
    AddRow(list, LP_SERVICE, L"ControlSet002", L"OtherSet", L"[ControlSet002] サービス", 9);
    AddRow(list, LP_RUN, L"", L"Unchanged", L"[全ユーザー] 実行", 0);
    int services = GetTypeCategory(LP_SERVICE);
    list.OnCategoryTabChanged(services);

    SnapshotHeader header{L"Windows 10", L"", L"2026/12/01 10:00:00", L"C:\\windows",
                          L"C:\\windows\\system32", L"C:\\cache"};
    struct Case {
        const char* what;
        std::wstring browserLine;
        std::vector<std::wstring> headLines;
    } cases[] = {
        {"no browser", L"", {L"OS: Windows 10", L"レポート時間: 2026/12/01 10:00:00"}},
        {"browser",
         L"デフォルト ブラウザー: Browser (1.0)\n",
         {L"OS: Windows 10", L"デフォルト ブラウザー: Browser (1.0)",
          L"レポート時間: 2026/12/01 10:00:00"}},
    };
    testsupport::TempDir folder;
    for (const Case& c : cases) {
        header.browserLine = c.browserLine;
        std::wstring path = folder / L"snapshot.txt";
        ASSERT_EQ(WriteSnapshotFile(path, list, header, services), 1) << c.what;
        EXPECT_EQ(testsupport::ReadFileBytes(path).substr(0, 2), "\xFF\xFE") << c.what;
        std::vector<std::wstring> expected = {L"bom 1", L"bare-lf 0",
                                              L"*** v2.3.4  ヴォストレル で作成されたレポート ***", L""};
        expected.insert(expected.end(), c.headLines.begin(), c.headLines.end());
        std::vector<std::wstring> rest = {
            L"",
            L"Windows　ディレクトリ: C:\\windows",
            L"System ディレクトリ: C:\\windows\\system32",
            L"インターネット キャッシュ: C:\\cache",
            L"",
            L"*** 変更を検知したエントリー ***",
            L"",
            L"[全ユーザー] 実行: {Changed} C:\\Changed.exe",
            L"",
            L"*** 変更を検知しないエントリー ***",
            L"",
        };
        expected.insert(expected.end(), rest.begin(), rest.end());
        std::vector<std::wstring> lines = ReadSnapshotBack(folder, path);
        ASSERT_GE(lines.size(), expected.size()) << c.what;
        std::vector<std::wstring> head(lines.begin(), lines.begin() + static_cast<long>(expected.size()));
        EXPECT_EQ(head, expected) << c.what;
        // The unchanged rows of every category, in display order; never the
        // other control set's row.
        std::vector<std::wstring> tail(lines.begin() + static_cast<long>(expected.size()), lines.end());
        std::wstring joined;
        for (const std::wstring& line : tail) joined += line + L"|";
        EXPECT_NE(joined.find(L"{Service} C:\\Service.exe"), std::wstring::npos) << c.what;
        EXPECT_NE(joined.find(L"{Unchanged} C:\\Unchanged.exe"), std::wstring::npos) << c.what;
        EXPECT_EQ(joined.find(L"OtherSet"), std::wstring::npos) << c.what;
        // The services tab shows its own rows again.
        EXPECT_EQ(list.Category(), services) << c.what;
        for (const ReportRow& row : list.View().Model().Rows()) {
            if (row.record) {
                EXPECT_EQ(GetTypeCategory(AutorunList::GetRowLoadPoint(row.record)->type), services);
            }
        }
    }
    // A file that cannot be created: nothing, and the list is left alone.
    EXPECT_EQ(WriteSnapshotFile(folder / L"no\\such\\folder.txt", list, header, services), 0);
}

TEST(SnapshotFile, TheSaveDialogAsksForATextFileAndCancelWritesNothing) {
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    AddRow(list, LP_RUN, L"", L"Changed", L"[全ユーザー] 実行", 7);
    testsupport::TempDir folder;
    FakeDialogs dialogs;
    EXPECT_EQ(SaveSnapshot(nullptr, dialogs, list, 0, nullptr), 0);
    EXPECT_EQ(dialogs.askedFilter, L"テキスト ファイル (*.txt)|*.txt||");
    EXPECT_EQ(dialogs.askedExtension, L"txt");
    EXPECT_EQ(dialogs.askedName, L"VostrelLog");
    EXPECT_EQ(GetFileAttributesW((folder / L"VostrelLog.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    dialogs.answer = folder / L"VostrelLog.txt";
    EXPECT_EQ(SaveSnapshot(nullptr, dialogs, list, 0, nullptr), 1);
    std::string bytes = testsupport::ReadFileBytes(dialogs.answer);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(list.Category(), 0);
}

TEST(SnapshotFile, TheBrowserLineNamesTheHttpOpenCommandsProgramWithVersionData) {
    TRVUtilities::TRVCommandLineParser parser;
    std::wstring versioned = testsupport::ProgramDir() + L"\\utilities_helper_versioned.exe";
    ASSERT_NE(GetFileAttributesW(versioned.c_str()), INVALID_FILE_ATTRIBUTES);
    std::wstring line = DefaultBrowserLine(L"\"" + versioned + L"\" -- \"%1\"", parser);
    EXPECT_EQ(line.rfind(L"デフォルト ブラウザー: Vostrel", 0), 0u) << line;
    EXPECT_NE(line.find(L" (3.1"), std::wstring::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 2), L")\n") << line;

    testsupport::TempDir folder;
    std::wstring plain = folder / L"plain.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(plain, "not a program"));
    EXPECT_EQ(DefaultBrowserLine(L"\"" + plain + L"\" %1", parser), L"");
    EXPECT_EQ(DefaultBrowserLine(L"\"" + (folder / L"gone.exe") + L"\" %1", parser), L"");
    EXPECT_EQ(DefaultBrowserLine(L"", parser), L"");

    // The registry's HTTP open command: a string value only.
    testsupport::KeyKeptAside aside(kHttpOpenCommandKey);
    ASSERT_TRUE(aside.Kept());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kHttpOpenCommandKey);
    std::wstring command = L"untouched";
    EXPECT_FALSE(ReadHttpOpenCommand(command));
    std::wstring value = L"\"" + versioned + L"\" \"%1\"";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kHttpOpenCommandKey, nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_TRUE(ReadHttpOpenCommand(command));
    EXPECT_EQ(command, value);
    // Stored without its terminating zero: the reader supplies it.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kHttpOpenCommandKey, nullptr, REG_SZ, L"abc",
                              3 * sizeof(wchar_t)),
              ERROR_SUCCESS);
    EXPECT_TRUE(ReadHttpOpenCommand(command));
    EXPECT_EQ(command, L"abc");
    DWORD number = 5;
    command = L"untouched";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kHttpOpenCommandKey, nullptr, REG_DWORD, &number,
                              sizeof number),
              ERROR_SUCCESS);
    EXPECT_FALSE(ReadHttpOpenCommand(command));
    EXPECT_EQ(command, L"untouched");
}
