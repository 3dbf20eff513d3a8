#include "TRVUtilities/IniSettings.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace TRVUtilities;

namespace {

// The file's text after its UTF-16LE byte-order mark.
std::wstring FileText(const std::wstring& path) {
    std::string bytes = testsupport::ReadFileBytes(path);
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return L"<no UTF-16LE mark>";
    std::wstring text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

bool WriteUnicodeFile(const std::wstring& path, const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return testsupport::WriteFileBytes(path, bytes);
}

class IniFile : public ::testing::Test {
protected:
    void SetUp() override { settings.Init(L"Rapsel", dir.Path(), L"Test.ini"); }

    testsupport::TempDir dir;
    TRVFileAppSettings settings;
};

// A program's settings as the system uses them: defaults first, then the file.
class WindowSettings : public TRVFileAppSettings {
public:
    int LoadSettings() override {
        if (!FileExists()) return 0;
        ReadInt(L"Width", width);
        ReadInt(L"Height", &height);
        ReadString(L"Title", title);
        return 1;
    }
    int SaveSettings() override {
        WriteInt(L"Width", width);
        WriteInt(L"Height", height);
        WriteString(L"Title", title);
        Flush();
        return 1;
    }
    int width = 640;
    int height = 480;
    std::wstring title = L"default";
};

}  // namespace

TEST_F(IniFile, InitJoinsThePath) {
    EXPECT_EQ(settings.GetPath(), dir / L"Test.ini");
    EXPECT_EQ(settings.GetSection(), L"Rapsel");
    EXPECT_EQ(settings.GetFolder(), dir.Path());
    EXPECT_EQ(settings.GetFileName(), L"Test.ini");
    TRVFileAppSettings base;
    EXPECT_EQ(base.LoadSettings(), 0);
    EXPECT_EQ(base.SaveSettings(), 0);
}

TEST_F(IniFile, ANewFileStartsWithAByteOrderMarkAndKeepsJapanese) {
    EXPECT_EQ(settings.FileExists(), 0);
    const std::wstring japanese = L"\u65e5\u672c\u8a9e\u306e\u5024\uff08\u30c6\u30b9\u30c8\uff09";
    EXPECT_EQ(settings.WriteString(L"Name", japanese), 1);
    settings.Flush();  // the system reports FALSE after flushing, whatever happened
    EXPECT_EQ(settings.FileExists(), 1);
    EXPECT_NE(FileText(settings.GetPath()).find(L"Name=" + japanese), std::wstring::npos);
    std::wstring read = L"before";
    EXPECT_EQ(settings.ReadString(L"Name", read), 1);
    EXPECT_EQ(read, japanese);
    std::wstring full;
    EXPECT_EQ(ReadIniString(settings.GetPath(), L"Rapsel", L"Name", full), 1);
    EXPECT_EQ(full, japanese);
}

TEST_F(IniFile, IntegersAreWrittenUnsignedAndReadSaturated) {
    struct Case {
        int written;
        const wchar_t* text;
        int readBack;
    };
    const std::vector<Case> cases = {
        {-1, L"4294967295", INT_MAX},      {0, L"0", 0},
        {INT_MAX, L"2147483647", INT_MAX}, {INT_MIN, L"2147483648", INT_MAX},
        {-42, L"4294967254", INT_MAX},     {1234, L"1234", 1234},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(settings.WriteInt(L"Value", c.written), 1);
        EXPECT_NE(FileText(settings.GetPath()).find(std::wstring(L"Value=") + c.text + L"\r\n"),
                  std::wstring::npos)
            << c.written;
        int read = 99;
        EXPECT_EQ(settings.ReadInt(L"Value", &read), 1);
        EXPECT_EQ(read, c.readBack) << c.text;
    }
}

TEST_F(IniFile, ReadIntParsesAtMostElevenCharacters) {
    struct Case {
        const wchar_t* text;
        int expected;
    };
    const std::vector<Case> cases = {
        {L"42", 42},
        {L"-7", -7},
        {L"+5", 5},
        {L"12abc", 12},
        {L"abc", 0},
        {L"99999999999", INT_MAX},
        {L"-99999999999", INT_MIN},
        {L"-2147483648", INT_MIN},
        {L"123456789012345", INT_MAX},
        {L"00000000000042", 0},  // cut to its first 11 characters, all zeros
        {L"0000000009", 9},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(settings.WriteString(L"Raw", c.text), 1);
        int read = 77;
        EXPECT_EQ(settings.ReadInt(L"Raw", read), 1);
        EXPECT_EQ(read, c.expected) << c.text;
    }
    // A missing key or an empty value leaves the default in place.
    ASSERT_EQ(settings.WriteString(L"Empty", L""), 1);
    for (const wchar_t* key : {L"Missing", L"Empty"}) {
        int read = 77;
        EXPECT_EQ(settings.ReadInt(key, &read), 1);
        EXPECT_EQ(read, 77) << key;
    }
    EXPECT_EQ(settings.ReadInt(L"Raw", nullptr), 1);
}

TEST_F(IniFile, WriteStringRefusesLongTextsAndLineBreaks) {
    ASSERT_EQ(settings.WriteString(L"Keep", L"kept"), 1);
    const std::wstring before = FileText(settings.GetPath());

    const std::wstring fits(259, L'a');
    const std::wstring tooLong(260, L'b');
    struct Case {
        std::wstring key, text;
    };
    const std::vector<Case> refused = {
        {L"Long", tooLong},          {L"Injected", L"x\r\n[Other]\r\nKey=1"},
        {L"Bare", L"line\nfeed"},    {L"Return", L"carriage\rreturn"},
        {L"Key\r\nOther", L"value"},
    };
    for (const auto& c : refused) EXPECT_EQ(settings.WriteString(c.key, c.text), 0) << c.text;
    EXPECT_EQ(settings.WriteInt(L"Int\nKey", 5), 0);
    EXPECT_EQ(FileText(settings.GetPath()), before) << "a refused write leaves the file as it was";

    EXPECT_EQ(settings.WriteString(L"Fits", fits), 1);
    std::wstring read;
    EXPECT_EQ(settings.ReadString(L"Fits", read), 1);
    EXPECT_EQ(read, fits);
}

// Keys that the file cannot hold as written: "=" would end the key early and
// a leading "[" or ";" turns the line into a section or a comment, so the
// value could not be read back (or a section would appear).
TEST_F(IniFile, KeysTheFileCannotHoldAreRefused) {
    ASSERT_EQ(settings.WriteString(L"Keep", L"kept"), 1);
    const std::wstring before = FileText(settings.GetPath());
    for (const wchar_t* key : {L"a=b", L"=lead", L"trail=", L"[Other]", L"[x", L";comment",
                               L"  ;indented", L"\t[tabbed"}) {
        EXPECT_EQ(settings.WriteString(key, L"value"), 0) << key;
        EXPECT_EQ(settings.WriteInt(key, 7), 0) << key;
    }
    EXPECT_EQ(FileText(settings.GetPath()), before) << "a refused write leaves the file as it was";

    // The same characters elsewhere in a key are ordinary and read back.
    for (const wchar_t* key : {L"a[b]", L"x;y", L"name ["}) {
        ASSERT_EQ(settings.WriteString(key, L"v"), 1) << key;
        std::wstring read;
        EXPECT_EQ(settings.ReadString(key, read), 1);
        EXPECT_EQ(read, L"v") << key;
    }
}

TEST_F(IniFile, ReadStringKeepsTheOldTextAndCutsLongValues) {
    std::wstring text = L"previous";
    EXPECT_EQ(settings.ReadString(L"Missing", text), 1);
    EXPECT_EQ(text, L"previous");
    std::wstring full = L"previous";
    EXPECT_EQ(ReadIniString(settings.GetPath(), L"Rapsel", L"Missing", full), 0);
    EXPECT_EQ(full, L"");

    const std::wstring value(400, L'v');
    ASSERT_TRUE(WriteUnicodeFile(settings.GetPath(), L"[Rapsel]\r\nLong=" + value + L"\r\n"));
    EXPECT_EQ(settings.ReadString(L"Long", text), 1);
    EXPECT_EQ(text, value.substr(0, 259));
}

TEST_F(IniFile, ReadIniStringGrowsItsBufferUpToItsLimit) {
    struct Case {
        size_t length;
        int result;
    };
    // 1023 fills the first buffer to size - 1, so it needs the second one;
    // 262142 is the longest value that fits, 262143 fills the last buffer.
    const std::vector<Case> cases = {
        {1, 1}, {1022, 1}, {1023, 1}, {5000, 1}, {262142, 1}, {262143, 0}, {300000, 0},
    };
    for (const auto& c : cases) {
        std::wstring value;
        for (size_t i = 0; i < c.length; ++i) value.push_back(static_cast<wchar_t>(L'a' + i % 26));
        ASSERT_TRUE(
            WriteUnicodeFile(settings.GetPath(), L"[Big]\r\nValue=" + value + L"\r\nAfter=1\r\n"));
        std::wstring read = L"old";
        EXPECT_EQ(ReadIniString(settings.GetPath(), L"Big", L"Value", read), c.result) << c.length;
        EXPECT_EQ(read, c.result ? value : L"") << c.length;
    }
}

TEST_F(IniFile, ReadIniStringWithoutSection) {
    ASSERT_TRUE(WriteUnicodeFile(settings.GetPath(), L"[]\r\nKey=no section\r\n[S]\r\nKey=s\r\n"));
    std::wstring read;
    EXPECT_EQ(ReadIniString(settings.GetPath(), L"S", L"Key", read), 1);
    EXPECT_EQ(read, L"s");
    EXPECT_EQ(ReadIniString(dir / L"missing.ini", L"Key", read), 0);
    EXPECT_EQ(read, L"");
}

TEST(IniSettingsHooks, SaveThenLoadInAnotherObject) {
    testsupport::TempDir dir;
    WindowSettings fresh;
    fresh.Init(L"Window", dir.Path(), L"VostrelUI.ini");
    EXPECT_EQ(fresh.LoadSettings(), 0) << "no file yet: the defaults stay";
    EXPECT_EQ(fresh.width, 640);

    WindowSettings saved;
    saved.Init(L"Window", dir.Path(), L"VostrelUI.ini");
    saved.width = 1024;
    saved.height = -1;
    saved.title = L"\u30a6\u30a3\u30f3\u30c9\u30a6";
    ASSERT_EQ(saved.SaveSettings(), 1);

    WindowSettings loaded;
    loaded.Init(L"Window", dir.Path(), L"VostrelUI.ini");
    ASSERT_EQ(loaded.LoadSettings(), 1);
    EXPECT_EQ(loaded.width, 1024);
    EXPECT_EQ(loaded.height, INT_MAX) << "-1 is stored as 4294967295";
    EXPECT_EQ(loaded.title, saved.title);
}
