// The updater's command line and the pure pieces of its dialog.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UpdaterCommandLine.h"
#include "UpdaterDlg.h"

using namespace VostrelUpdater;

TEST(UpdaterCommandLine, TheLastWholePatchPairWins) {
    struct Case {
        const wchar_t* commandLine;
        const wchar_t* name;
        bool accepted;
    } cases[] = {
        {L"VostrelUpdater.exe -patch p.exe", L"p.exe", true},
        {L"\"C:\\Program Files\\V\\VostrelUpdater.exe\" -patch \"p.exe\"", L"p.exe", true},
        {L"u.exe -patch a.exe -patch b.exe", L"b.exe", true},
        {L"u.exe -patch a.exe -patch", L"a.exe", true},
        {L"u.exe -patch", L"", false},
        {L"u.exe", L"", false},
        {L"u.exe -PATCH x.exe", L"", false},
        {L"u.exe /patch x.exe", L"", false},
        {L"u.exe -patch a\\b.exe", L"a\\b.exe", false},
        {L"u.exe -patch a/b.exe", L"a/b.exe", false},
        {L"u.exe -patch ..\\x.exe", L"..\\x.exe", false},
        {L"u.exe -patch \"a b.exe\"", L"a b.exe", false},
        {L"u.exe -patch NUL.exe", L"NUL.exe", false},
        {L"u.exe -patch p.exe:stream", L"p.exe:stream", false},
    };
    for (const auto& c : cases) {
        const std::wstring name = ReadPatchName(SplitArguments(c.commandLine));
        EXPECT_EQ(c.name, name) << c.commandLine;
        EXPECT_EQ(c.accepted, IsAcceptedPatchName(name)) << c.commandLine;
    }
    EXPECT_TRUE(SplitArguments(nullptr).empty());
}

TEST(UpdaterCommandLine, PercentIsTheIntegerPartOfTheShare) {
    EXPECT_EQ(L"0%", PercentText(0, 200));
    EXPECT_EQ(L"49%", PercentText(99, 200));
    EXPECT_EQ(L"100%", PercentText(200, 200));
    EXPECT_EQ(L"33%", PercentText(5000000000ull, 15000000000ull));
    EXPECT_EQ(L"", PercentText(5, 0));
}
