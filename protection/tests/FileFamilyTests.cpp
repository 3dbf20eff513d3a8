// The startup-folder file family: quarantine into the quarantine folder,
// restore, remove, and what a failing step leaves behind.

#include "ProtectionTesting.h"

using namespace pellamtest;

namespace {

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

class FileFamily : public ProtectionTest {
protected:
    void SetUp() override {
        ProtectionTest::SetUp();
        startup_ = dir_ / L"Startup";
        CreateDirectoryW(startup_.c_str(), nullptr);
        file_ = startup_ + L"\\Helper " + name_ + L".lnk";
        ASSERT_TRUE(testsupport::WriteFileBytes(file_, "shortcut bytes"));
    }
    std::wstring QuarantineFolder() const {
        return dir_ / L"{D68A0037-6366-4e7e-84AA-00B012E83426}";
    }
    int AddFile(int type = LP_USER_STARTUP_FOLDER) {
        return AddLoadPoint(type, type == LP_USER_STARTUP_FOLDER ? L"root" : L"", L"Helper.lnk",
                            file_);
    }
    std::wstring startup_;
    std::wstring file_;
};

TEST_F(FileFamily, QuarantineAndRestoreRoundTrip) {
    for (const int type : {LP_USER_STARTUP_FOLDER, LP_COMMON_STARTUP_FOLDER}) {
        SCOPED_TRACE(type);
        int quarantineKey = 0;
        ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddFile(type), &quarantineKey))
            << Pellam::GetLastError();
        EXPECT_FALSE(Exists(file_));
        const std::wstring guid = RestoreGuidOf(quarantineKey);
        EXPECT_EQ(std::vector<std::wstring>{guid}, FilesIn(QuarantineFolder()));
        EXPECT_EQ("shortcut bytes", testsupport::ReadFileBytes(QuarantineFolder() + L"\\" + guid));

        // Restoring over a file of the same name overwrites it.
        ASSERT_TRUE(testsupport::WriteFileBytes(file_, "newer"));
        ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey)) << Pellam::GetLastError();
        EXPECT_EQ("shortcut bytes", testsupport::ReadFileBytes(file_));
        EXPECT_TRUE(FilesIn(QuarantineFolder()).empty());
        EXPECT_EQ(0, QuarantineRows());
    }
}

TEST_F(FileFamily, FailedStepsLeaveNoRowAndNoCopy) {
    // The file went away before the copy: nothing is recorded.
    const int key = AddFile();
    DeleteFileW(file_.c_str());
    Pellam::detail::SetLastErrorText(L"before");
    int quarantineKey = -1;
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(key, &quarantineKey));
    EXPECT_EQ(L"before", Pellam::GetLastError());
    EXPECT_EQ(-1, quarantineKey);
    EXPECT_EQ(0, QuarantineRows());
    EXPECT_TRUE(FilesIn(QuarantineFolder()).empty());

    // The file cannot be deleted (held open without delete sharing): the row
    // goes with the transaction and the copy with it.
    ASSERT_TRUE(testsupport::WriteFileBytes(file_, "held"));
    TRVUtilities::UniqueHandle held(CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.get());
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(key, &quarantineKey));
    const std::wstring text = Pellam::GetLastError();
    EXPECT_EQ(0u, text.rfind(L"File delete failure: Error Code = ", 0)) << text;
    EXPECT_NE(std::wstring::npos, text.find(L" Path = \"" + file_ + L"\""));
    EXPECT_EQ(-1, quarantineKey);
    EXPECT_EQ(0, QuarantineRows());
    EXPECT_TRUE(FilesIn(QuarantineFolder()).empty());
    EXPECT_TRUE(Exists(file_));
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(key));
    held.reset();

    // A restore whose copy is gone puts nothing back and keeps the row.
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(key, &quarantineKey));
    DeleteFileW((QuarantineFolder() + L"\\" + RestoreGuidOf(quarantineKey)).c_str());
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(1, QuarantineRows());
    EXPECT_FALSE(Exists(file_));
    // A copy name that is not one file name of the folder is not followed.
    Exec("UPDATE Quarantine SET RESTORE_GUID = '..\\Startup\\x'");
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_NE(std::wstring::npos, Pellam::GetLastError().find(L"Invalid quarantine entry"));
}

TEST_F(FileFamily, RemoveAndASecondQuarantine) {
    const int key = AddFile();
    // A file that is already quarantined is only deleted again.
    int quarantineKey = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(key, &quarantineKey));
    ASSERT_TRUE(testsupport::WriteFileBytes(file_, "came back"));
    int second = -1;
    EXPECT_EQ(1, Pellam::QuarantineLoadPoint(key, &second));
    EXPECT_EQ(-1, second);
    EXPECT_FALSE(Exists(file_));
    EXPECT_EQ(1, QuarantineRows());
    EXPECT_EQ(1u, FilesIn(QuarantineFolder()).size());
    ASSERT_EQ(1, Pellam::RemoveQuarantine(quarantineKey));
    // The kept copy stays in the folder when its record is deleted.
    EXPECT_EQ(1u, FilesIn(QuarantineFolder()).size());

    ASSERT_TRUE(testsupport::WriteFileBytes(file_, "again"));
    EXPECT_EQ(1, Pellam::RemoveLoadPoint(key));
    EXPECT_FALSE(Exists(file_));
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(key));
    EXPECT_EQ(L"File delete failure: Error Code = 2 Path = \"" + file_ + L"\"",
              Pellam::GetLastError());
}
