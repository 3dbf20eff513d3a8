#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "autorun/AutorunList.h"
#include "frame/UISettings.h"
#include "process/ListLinks.h"
#include "testsupport/TestSupport.h"

namespace {

struct Shown {
    std::wstring path;
    std::wstring processName;
    std::vector<std::wstring> signers;
    std::vector<std::wstring> counterSigners;
};

class RecordingWindows : public IProcessWindowOpener {
public:
    void ShowForPath(HWND, const std::wstring& path) override { shown.push_back({path, L"", {}, {}}); }
    void ShowForRecord(HWND, const ProcessResultTable& process, const DigitalSignatureResultTable& signature,
                       const DigitalSignatureResultTable& counter) override {
        Shown s;
        s.processName = process.GetProcessFileName(0);
        for (unsigned i = 0; i < signature.GetRowCount(); ++i)
            s.signers.push_back(signature.GetSignerName(static_cast<int>(i)));
        for (unsigned i = 0; i < counter.GetRowCount(); ++i)
            s.counterSigners.push_back(counter.GetSignerName(static_cast<int>(i)));
        shown.push_back(s);
    }
    std::vector<Shown> shown;
};

class RecordingBoxes : public VostrelWindow::IMessageBoxes {
public:
    int Show(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) override {
        texts.push_back(text);
        captions.push_back(caption);
        this->flags.push_back(flags);
        return IDOK;
    }
    std::vector<std::wstring> texts, captions;
    std::vector<UINT> flags;
};

ReportRecord* AddRow(AutorunList& list, const std::wstring& command, int processKey) {
    ReportRecord* record = list.View().Model().AddRecord();
    auto data = std::make_unique<LoadPointRowData>();
    data->type = LP_RUN;
    data->key = 1;
    data->entryName = L"Entry";
    data->commandLine = command;
    data->processKey = processKey;
    record->Cell(kColumnType)->itemData = std::move(data);
    return record;
}

}  // namespace

TEST(ListLinks, CellsThreeAndSixOpenTheProcessWindowAndAMissingTargetTellsTheUser) {
    testsupport::TempDir data;
    VostrelUISettings settings;
    settings.Init(L"Kelmar Verozaru Tests", L"", L"VostrelUI");
    settings.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
    VostrelDatabase db(&settings, L"VostrelUI_Links_DB_Log.txt");
    ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
    std::wstring program = testsupport::ProgramDir() + L"\\ui_tests.exe";
    TRVUtilities::TRVFileInfo info(program);
    int counter = db.AddDigitalSignatureEntry(L"Time Stamper", L"", L"2026-01-01 00:00:01", 1);
    int signer = db.AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"2026-01-01 00:00:00", 1);
    ASSERT_EQ(db.UpdateDigitalSignatureEntry(signer, counter), 1);
    int invalidSigner = db.AddDigitalSignatureEntry(L"Someone", L"a@b.jp", L"2026-01-02 00:00:00", 0);
    int signedProcess = db.AddProcessEntry(info, signer, 0);
    int invalidProcess = db.AddProcessEntry(info, invalidSigner, 0);
    int unsignedProcess = db.AddProcessEntry(info, 0, 0);
    ASSERT_GT(unsignedProcess, 0);

    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    ReportRecord* target = AddRow(list, L"\"" + program + L"\" /run", signedProcess);
    ReportRecord* noTarget = AddRow(list, L"", invalidProcess);
    ReportRecord* unsignedRow = AddRow(list, L"", unsignedProcess);
    ReportRecord* lostProcess = AddRow(list, L"", unsignedProcess + 100);
    ReportRecord* bare = list.View().Model().AddRecord();

    struct Case {
        const char* what;
        ReportRecord* record;
        int column;
        int link;
        int result;
        std::vector<std::wstring> paths;      // windows for a path
        std::wstring processName;             // window for a record ("" none)
        std::vector<std::wstring> signers, counterSigners;
        bool box;
    } cases[] = {
        {"cell 3 with target", target, kColumnCommandLine, 0, 1, {program}, L"", {}, {}, false},
        {"cell 3 without target", noTarget, kColumnCommandLine, 0, 1, {}, L"", {}, {}, true},
        {"cell 6 signed", target, kColumnChangedBy, 0, 1, {}, L"ui_tests.exe",
         {L"Kelmar Verozaru Inc."}, {L"Time Stamper"}, false},
        {"cell 6 invalid signer", noTarget, kColumnChangedBy, 0, 1, {}, L"ui_tests.exe", {L"Someone"}, {}, false},
        {"cell 6 unsigned", unsignedRow, kColumnChangedBy, 0, 1, {}, L"ui_tests.exe", {}, {}, false},
        {"cell 6 missing process", lostProcess, kColumnChangedBy, 0, 0, {}, L"", {}, {}, false},
        {"another cell", target, kColumnEntryName, 0, 0, {}, L"", {}, {}, false},
        {"no link index", target, kColumnCommandLine, -1, 0, {}, L"", {}, {}, false},
        {"no row data", bare, kColumnCommandLine, 0, 0, {}, L"", {}, {}, false},
    };
    for (const Case& c : cases) {
        RecordingWindows windows;
        RecordingBoxes boxes;
        ListLinkContext context{nullptr, &db, &windows, &boxes};
        EXPECT_EQ(OnListLinkClicked(c.record, c.column, c.link, context), c.result) << c.what;
        size_t expectedWindows = c.paths.size() + (c.processName.empty() ? 0 : 1);
        ASSERT_EQ(windows.shown.size(), expectedWindows) << c.what;
        if (!c.paths.empty()) {
            EXPECT_EQ(TRVUtilities::IsEqualNoCase(windows.shown[0].path, c.paths[0]), 0) << c.what;
        }
        if (!c.processName.empty()) {
            EXPECT_EQ(windows.shown[0].processName, c.processName) << c.what;
            EXPECT_EQ(windows.shown[0].signers, c.signers) << c.what;
            EXPECT_EQ(windows.shown[0].counterSigners, c.counterSigners) << c.what;
        }
        if (c.box) {
            ASSERT_EQ(boxes.texts.size(), 1u) << c.what;
            EXPECT_EQ(boxes.texts[0], L"プロセスファイルを発見できません。");
            EXPECT_EQ(boxes.captions[0], L"ヴォストレル");
            EXPECT_EQ(boxes.flags[0] & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
        } else {
            EXPECT_TRUE(boxes.texts.empty()) << c.what;
        }
    }
}
