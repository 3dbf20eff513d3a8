#include <gtest/gtest.h>

#include <array>
#include <string>

#include "frame/UISettings.h"
#include "testsupport/TestSupport.h"

namespace {

std::string Utf16LE(const std::wstring& text) {
    std::string bytes("\xFF\xFE", 2);
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return bytes;
}

std::wstring ReadKey(const std::wstring& path, const wchar_t* key) {
    wchar_t buffer[64] = {};
    GetPrivateProfileStringW(L"VostrelUI", key, L"<none>", buffer, 64, path.c_str());
    return buffer;
}

}  // namespace

TEST(UISettingsFile, ContentsGiveGeometryAndColumnWidths) {
    using Widths = std::array<int, 7>;
    const Widths defaults{22, 185, 160, 400, 150, 150, 200};
    struct Case {
        const char* name;
        const wchar_t* contents;  // nullptr: no file
        int firstRun, width, height;
        Widths columns;
        int quarantine0, quarantine5, flags;
    } cases[] = {
        {"missing file", nullptr, 1, 1024, 768, defaults, 22, 400, 0},
        {"empty section", L"[VostrelUI]\r\n", 1, 1024, 768, defaults, 22, 400, 0},
        {"zero width", L"[VostrelUI]\r\nui_width=0\r\nui_height=500\r\n", 1, 0, 500, defaults, 22,
         400, 0},
        {"letters read as 0", L"[VostrelUI]\r\nui_width=breit\r\nui_column_width_3=abc\r\n", 1, 0,
         768, Widths{22, 185, 160, 0, 150, 150, 200}, 22, 400, 0},
        {"leading digits", L"[VostrelUI]\r\nui_height=640px\r\n", 1, 1024, 640, defaults, 22, 400,
         0},
        {"empty value keeps default", L"[VostrelUI]\r\nui_width=\r\nui_flags=3\r\n", 1, 1024, 768,
         defaults, 22, 400, 3},
        {"first run 0 clears", L"[VostrelUI]\r\nFirstRun=0\r\n", 0, 1024, 768, defaults, 22, 400, 0},
        {"first run 5 keeps", L"[VostrelUI]\r\nFirstRun=5\r\n", 1, 1024, 768, defaults, 22, 400, 0},
        {"every key",
         L"[VostrelUI]\r\nFirstRun=0\r\nui_width=1200\r\nui_height=900\r\n"
         L"ui_column_width_0=1\r\nui_column_width_1=2\r\nui_column_width_2=3\r\n"
         L"ui_column_width_3=4\r\nui_column_width_4=5\r\nui_column_width_5=6\r\n"
         L"ui_column_width_6=7\r\nui_column_width_7=99\r\nui_quar_width_0=11\r\n"
         L"ui_quar_width_5=16\r\nui_flags=2\r\n",
         0, 1200, 900, Widths{1, 2, 3, 4, 5, 6, 7}, 11, 16, 2},
        {"other section ignored", L"[Rapsel]\r\nui_width=5\r\n", 1, 1024, 768, defaults, 22, 400, 0},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        if (c.contents) testsupport::WriteFileBytes(dir / L"VostrelUI.ini", Utf16LE(c.contents));
        VostrelUISettings settings;
        settings.File().Init(L"VostrelUI", dir.Path(), L"VostrelUI.ini");
        EXPECT_EQ(settings.LoadSettings(nullptr), 1) << c.name;
        EXPECT_EQ(settings.GetFirstRun(), c.firstRun) << c.name;
        EXPECT_EQ(settings.GetWidth(), c.width) << c.name;
        EXPECT_EQ(settings.GetHeight(), c.height) << c.name;
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(settings.GetColumnWidth(i), c.columns[static_cast<size_t>(i)]) << c.name << i;
        EXPECT_EQ(settings.GetQuarantineColumnWidth(0), c.quarantine0) << c.name;
        EXPECT_EQ(settings.GetQuarantineColumnWidth(5), c.quarantine5) << c.name;
        EXPECT_EQ(settings.HasFlag(0xFF), c.flags) << c.name;
    }
}

TEST(UISettingsFile, SaveRewritesTheWholeSectionInAJapaneseFolder) {
    testsupport::TempDir dir;
    std::wstring folder = dir / L"設定フォルダー";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    std::wstring path = folder + L"\\VostrelUI.ini";
    testsupport::WriteFileBytes(path, Utf16LE(L"[Rapsel]\r\nserver=keep\r\n[VostrelUI]\r\nui_width=0\r\n"));

    VostrelUISettings settings;
    settings.File().Init(L"VostrelUI", folder, L"VostrelUI.ini");
    settings.LoadSettings(nullptr);
    settings.SetFirstRun(0);
    settings.SetSize(900, 600);
    settings.SetColumnWidth(6, 321);
    settings.SetColumnWidth(7, 999);  // ignored
    settings.SetQuarantineColumnWidth(6, 999);  // ignored
    settings.SetFlag(UI_FLAG_LOCK_SORT_BY_TYPE, 1);
    settings.SetFlag(UI_FLAG_SHOW_OTHER_CONTROL_SETS, 1);
    settings.SetFlag(UI_FLAG_SHOW_OTHER_CONTROL_SETS, 0);
    EXPECT_EQ(settings.Save(), 1);

    EXPECT_EQ(ReadKey(path, L"FirstRun"), L"0");
    EXPECT_EQ(ReadKey(path, L"ui_width"), L"900");
    EXPECT_EQ(ReadKey(path, L"ui_height"), L"600");
    EXPECT_EQ(ReadKey(path, L"ui_column_width_0"), L"22");
    EXPECT_EQ(ReadKey(path, L"ui_column_width_6"), L"321");
    EXPECT_EQ(ReadKey(path, L"ui_column_width_7"), L"<none>");
    EXPECT_EQ(ReadKey(path, L"ui_quar_width_5"), L"400");
    EXPECT_EQ(ReadKey(path, L"ui_quar_width_6"), L"<none>");
    EXPECT_EQ(ReadKey(path, L"ui_flags"), L"2");
    wchar_t other[32] = {};
    GetPrivateProfileStringW(L"Rapsel", L"server", L"", other, 32, path.c_str());
    EXPECT_STREQ(other, L"keep");

    // A fresh reader sees what was written.
    VostrelUISettings again;
    again.File().Init(L"VostrelUI", folder, L"VostrelUI.ini");
    again.LoadSettings(nullptr);
    EXPECT_EQ(again.GetFirstRun(), 0);
    EXPECT_EQ(again.GetWidth(), 900);
    EXPECT_EQ(again.GetColumnWidth(6), 321);
    EXPECT_EQ(again.GetColumnWidth(7), 0);
    EXPECT_EQ(again.GetQuarantineColumnWidth(-1), 0);
    EXPECT_EQ(again.HasFlag(UI_FLAG_LOCK_SORT_BY_TYPE), UI_FLAG_LOCK_SORT_BY_TYPE);
    EXPECT_EQ(again.HasFlag(UI_FLAG_SHOW_OTHER_CONTROL_SETS), 0);
}

TEST(UISettingsFile, ANewFileKeepsJapaneseReadable) {
    testsupport::TempDir dir;
    VostrelUISettings settings;
    settings.File().Init(L"VostrelUI", dir.Path(), L"VostrelUI.ini");
    settings.Save();
    std::string bytes = testsupport::ReadFileBytes(dir / L"VostrelUI.ini");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // UTF-16, so other sections may hold Japanese
    EXPECT_EQ(ReadKey(dir / L"VostrelUI.ini", L"FirstRun"), L"1");
    EXPECT_EQ(ReadKey(dir / L"VostrelUI.ini", L"ui_height"), L"768");
}
