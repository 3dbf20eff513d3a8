// Target files: the rename at the next restart, its refusals, the restore,
// and the clean-up of the session manager's pending renames.

#include "Pellam/Pellam.h"
#include "ProtectionTesting.h"
#include "TargetFile.h"

#include <functional>

using namespace pellamtest;
using namespace std::string_literals;
using Pellam::detail::DropPendingRename;
using Pellam::detail::SplitPendingRenames;

namespace {

const std::wstring kSessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

std::vector<BYTE> Image(const std::wstring& units) {
    const auto* bytes = reinterpret_cast<const BYTE*>(units.data());
    return std::vector<BYTE>(bytes, bytes + units.size() * sizeof(wchar_t));
}

std::vector<std::wstring> PendingRenames() {
    RegistryValue value;
    if (Pellam::detail::ReadValue(HKEY_LOCAL_MACHINE, kSessionManager,
                                  L"PendingFileRenameOperations", value) != ERROR_SUCCESS) {
        return {};
    }
    return SplitPendingRenames(value.data);
}

bool HasPair(const std::vector<std::wstring>& list, const std::wstring& a, const std::wstring& b) {
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
        if (list[i] == a && list[i + 1] == b) return true;
    }
    return false;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool g_protected = false;
bool g_osSigned = false;

}  // namespace

TEST(PendingRenames, SplitKeepsEmptyStringsInside) {
    struct Case {
        std::wstring image;
        std::vector<std::wstring> strings;
    };
    const Case cases[] = {
        {L"\\??\\C:\\a\0\\??\\C:\\b\0\0"s, {L"\\??\\C:\\a", L"\\??\\C:\\b"}},
        // A pending deletion: its new name is empty.
        {L"\\??\\C:\\d\0\0\\??\\C:\\a\0\\??\\C:\\b\0\0"s,
         {L"\\??\\C:\\d", L"", L"\\??\\C:\\a", L"\\??\\C:\\b"}},
        {L"\\??\\C:\\d\0\0\0"s, {L"\\??\\C:\\d", L""}},
        // Without its final NUL, the last string is still whole.
        {L"x\0y"s, {L"x", L"y"}},
        {L"x\0y\0"s, {L"x", L"y"}},
        {L"\0"s, {}},
        {L""s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.image));
        EXPECT_EQ(c.strings, SplitPendingRenames(Image(c.image)));
    }
    // An odd last byte is not half a character.
    auto odd = Image(L"x\0y\0\0"s);
    odd.push_back(0x41);
    EXPECT_EQ((std::vector<std::wstring>{L"x", L"y"}), SplitPendingRenames(odd));
}

TEST(PendingRenames, DropTakesOnlyTheExactPair) {
    const std::wstring source = L"\\??\\C:\\x\\app.exe";
    const std::wstring target = L"\\??\\C:\\x\\app.exe.vtg";
    struct Case {
        std::vector<std::wstring> list;
        std::vector<std::wstring> kept;
    };
    const Case cases[] = {
        {{source, target}, {}},
        {{L"\\??\\C:\\d", L"", source, target, L"\\??\\C:\\e", L"\\??\\C:\\f"},
         {L"\\??\\C:\\d", L"", L"\\??\\C:\\e", L"\\??\\C:\\f"}},
        // Names that differ in case only are another pair.
        {{L"\\??\\c:\\X\\APP.EXE", target}, {L"\\??\\c:\\X\\APP.EXE", target}},
        {{source, L"\\??\\C:\\x\\APP.EXE.VTG"}, {source, L"\\??\\C:\\x\\APP.EXE.VTG"}},
        // The same source with another new name stays; so does a deletion of it.
        {{source, L"\\??\\C:\\elsewhere.exe", source, L""},
         {source, L"\\??\\C:\\elsewhere.exe", source, L""}},
        // A single string at the end is dropped.
        {{source, target, L"\\??\\C:\\lonely"}, {}},
        {{source, target, source, target}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.list));
        EXPECT_EQ(c.kept, DropPendingRename(c.list, source, target));
    }
}

class TargetFile : public ProtectionTest {
protected:
    void SetUp() override {
        ProtectionTest::SetUp();
        folder_ = dir_ / (L"Vendor " + name_);
        CreateDirectoryW(folder_.c_str(), nullptr);
        target_ = folder_ + L"\\app tool.exe";
        ASSERT_TRUE(testsupport::WriteFileBytes(target_, "MZ not really"));
        g_protected = g_osSigned = false;
        Pellam::detail::SetTargetFileChecksForTests([](const std::wstring&) { return g_protected; },
                                                    [](const std::wstring&) { return g_osSigned; });
    }
    void TearDown() override {
        // No rename of ours may stay pending for the next start of the prefix.
        // (The resolver answers in lower case.)
        for (const auto& path : {target_, TRVUtilities::ToLowerW(target_)}) {
            Pellam::RemovePendingFileRenames(path, path + L".vtg");
        }
        Pellam::detail::SetTargetFileChecksForTests(nullptr, nullptr);
        ProtectionTest::TearDown();
    }
    // A Run value starting the target with an option, quarantined by hand.
    int QuarantinedRun(const std::wstring& commandLine) {
        const int key = AddLoadPoint(LP_RUN, L"", L"Tool " + name_, commandLine);
        LoadPointResultTable table;
        EXPECT_EQ(1, db_->FindLoadPointEntry(key, table));
        const int quarantineKey = db_->AddQuarantineEntry(table, L"");
        EXPECT_GT(quarantineKey, 0);
        return quarantineKey;
    }
    std::wstring RestoreTargetPathOf(int quarantineKey) {
        QuarantineResultTable row;
        db_->FindQuarantineEntry(quarantineKey, row);
        return row.GetRestoreTargetPath(0);
    }
    std::wstring folder_;
    std::wstring target_;
};

TEST_F(TargetFile, RenameIsPendingUntilRestartAndRestoreUndoesBothStates) {
    const int quarantineKey = QuarantinedRun(target_ + L" /background");
    ASSERT_EQ(1, Pellam::QuarantineTargetFile(quarantineKey)) << Pellam::GetLastError();
    // The kept name is the resolved path (in the resolver's case) and ".vtg".
    const std::wstring renamed = RestoreTargetPathOf(quarantineKey);
    EXPECT_EQ(0, TRVUtilities::IsEqualNoCase(target_ + L".vtg", renamed)) << renamed;
    const std::wstring source = renamed.substr(0, renamed.size() - 4);
    // The rename waits for the next start of Windows (of the prefix, here).
    EXPECT_TRUE(Exists(target_));
    EXPECT_TRUE(HasPair(PendingRenames(), L"\\??\\" + source, L"\\??\\" + renamed));

    // Restored before the restart, as the callers do it: the move back
    // fails, the pending rename is cancelled, the file keeps its own name.
    EXPECT_EQ(1, Pellam::RestoreTargetFile(quarantineKey));
    EXPECT_EQ(1, Pellam::RemovePendingFileRenames(source, renamed));
    EXPECT_FALSE(HasPair(PendingRenames(), L"\\??\\" + source, L"\\??\\" + renamed));
    EXPECT_TRUE(Exists(target_));

    // After the restart the file carries the new name; restore moves it back.
    ASSERT_TRUE(MoveFileW(target_.c_str(), renamed.c_str()));
    EXPECT_EQ(1, Pellam::RestoreTargetFile(quarantineKey));
    EXPECT_TRUE(Exists(target_));
    EXPECT_FALSE(Exists(renamed));
}

TEST_F(TargetFile, RefusedTargetsAreLeftAlone) {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring notepad = std::wstring(windows) + L"\\notepad.exe";
    ASSERT_TRUE(Exists(notepad));
    struct Case {
        std::wstring commandLine;
        std::function<void()> arrange;
        std::wstring reason;
    };
    const Case cases[] = {
        {notepad, [] {}, L"it lies in the Windows folder"},
        {L"\"" + target_ + L"\" /x", [] { g_protected = true; }, L"it is a protected system file"},
        {target_, [] { g_osSigned = true; }, L"it is signed as part of Windows"},
        {target_,
         [&] { AddLoadPoint(LP_RUN_ONCE, L"", L"Other " + name_, L"\"" + target_ + L"\" -once"); },
         L"another load point uses it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        g_protected = g_osSigned = false;
        c.arrange();
        const int quarantineKey = QuarantinedRun(c.commandLine);
        EXPECT_EQ(0, Pellam::QuarantineTargetFile(quarantineKey));
        const std::wstring text = Pellam::GetLastError();
        EXPECT_EQ(0u, text.rfind(L"Target file not quarantined: " + c.reason + L". Path = \"", 0))
            << text;
        EXPECT_EQ(L"", RestoreTargetPathOf(quarantineKey));
        for (const auto& name : PendingRenames()) {
            EXPECT_EQ(std::wstring::npos,
                      TRVUtilities::ToLowerW(name).find(TRVUtilities::ToLowerW(folder_)))
                << testing::PrintToString(name);
        }
        Exec("DELETE FROM Quarantine");
        Exec("DELETE FROM LoadPoints");
    }
}

TEST_F(TargetFile, NothingToRenameAndMissingRows) {
    const int quarantineKey = QuarantinedRun(folder_ + L"\\missing.exe /x");
    EXPECT_EQ(1, Pellam::QuarantineTargetFile(quarantineKey));
    EXPECT_EQ(L"", RestoreTargetPathOf(quarantineKey));
    EXPECT_EQ(1, Pellam::RestoreTargetFile(quarantineKey));

    EXPECT_EQ(0, Pellam::QuarantineTargetFile(9999));
    EXPECT_EQ(L"Unable to locate quarantine entry. Key = 9999", Pellam::GetLastError());
    EXPECT_EQ(0, Pellam::RestoreTargetFile(9998));
    EXPECT_EQ(L"Unable to locate quarantine entry. Key = 9998", Pellam::GetLastError());

    // A stored path that is not one of our ".vtg" names moves nothing.
    ASSERT_EQ(1, db_->AddQuarantineRestoreTargetPath(quarantineKey, target_ + L"xyz1"));
    EXPECT_EQ(1, Pellam::RestoreTargetFile(quarantineKey));
    EXPECT_TRUE(Exists(target_));
}
