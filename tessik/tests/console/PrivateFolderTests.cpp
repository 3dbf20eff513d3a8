// The service's private folder: its access list, the owners it takes over,
// and what it refuses (a file, a link, a folder someone else owns). Wine
// keeps no owner of its own for a file (every file is the current user's)
// and shows the access list as the Unix mode allows, so the owner rule is
// driven through the service account the check is given.

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "console/PrivateFolder.h"
#include "TRVUtilities/Handles.h"
#include "testsupport/TestSupport.h"

namespace {

std::vector<BYTE> Sid(const wchar_t* text) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(text, &sid)) return {};
    TRVUtilities::UniqueLocalMem owned(sid);
    std::vector<BYTE> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

std::vector<BYTE> CurrentUser() {
    HANDLE raw = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw);
    TRVUtilities::UniqueHandle token(raw);
    BYTE buffer[256];
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    std::vector<BYTE> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// The folder's access list as the system shows it, in SDDL.
std::wstring DaclText(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return L"(unreadable)";
    TRVUtilities::UniqueLocalMem owned(descriptor);
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        return L"(unconvertible)";
    TRVUtilities::UniqueLocalMem ownedText(text);
    return text;
}

// Everyone, Users and Authenticated Users: any entry for them lets a user in.
bool AdmitsUsers(const std::wstring& dacl) {
    for (const wchar_t* who : {L";;;WD)", L";;;BU)", L";;;AU)", L";;;S-1-1-0)", L";;;S-1-5-32-545)"})
        if (dacl.find(who) != std::wstring::npos) return true;
    return false;
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

}  // namespace

TEST(PrivateFolder, AccessListIsSystemAndAdministratorsOnlyInheritedInside) {
    std::vector<BYTE> bytes;
    ASSERT_EQ(1, BuildPrivateFolderAcl(bytes));
    PACL acl = reinterpret_cast<PACL>(bytes.data());
    ASSERT_TRUE(::IsValidAcl(acl));
    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(::GetAclInformation(acl, &info, sizeof(info), AclSizeInformation));
    ASSERT_EQ(2u, info.AceCount);
    const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(::GetAce(acl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType) << i;
        EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, ace->Header.AceFlags) << i;
        EXPECT_EQ(static_cast<ACCESS_MASK>(FILE_ALL_ACCESS), ace->Mask) << i;
        EXPECT_TRUE(::IsWellKnownSid(reinterpret_cast<PSID>(&ace->SidStart), expected[i])) << i;
    }
}

TEST(PrivateFolder, OnlySystemAdministratorsAndTheServiceItselfAreTrustedOwners) {
    std::vector<BYTE> service = Sid(L"S-1-5-21-10-20-30-1000");
    struct Case {
        const wchar_t* owner;
        int trusted;
    } cases[] = {
        {L"S-1-5-18", 1},                // SYSTEM
        {L"S-1-5-32-544", 1},            // Administrators
        {L"S-1-5-21-10-20-30-1000", 1},  // the service's own account
        {L"S-1-5-21-10-20-30-1001", 0},  // another user of the same computer
        {L"S-1-5-32-545", 0},            // Users
        {L"S-1-1-0", 0},                 // Everyone
        {L"S-1-5-19", 0},                // LOCAL SERVICE
    };
    for (const Case& c : cases) {
        std::vector<BYTE> owner = Sid(c.owner);
        ASSERT_FALSE(owner.empty());
        EXPECT_EQ(c.trusted, IsTrustedFolderOwner(owner.data(), service.data()))
            << Narrow(c.owner);
    }
    std::vector<BYTE> system = Sid(L"S-1-5-18");
    EXPECT_EQ(1, IsTrustedFolderOwner(system.data(), nullptr));
    EXPECT_EQ(0, IsTrustedFolderOwner(service.data(), nullptr));
    EXPECT_EQ(0, IsTrustedFolderOwner(nullptr, service.data()));
}

TEST(PrivateFolder, MadeClosedAndAnOlderOpenFolderClosedAgain) {
    testsupport::TempDir data;
    // Made anew: no entry for users.
    const std::wstring fresh = data / L"Tessik";
    std::wstring error;
    ASSERT_EQ(1, EnsurePrivateFolder(fresh, error)) << Narrow(error);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, ::GetFileAttributesW(fresh.c_str()) &
                                            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_FALSE(AdmitsUsers(DaclText(fresh))) << Narrow(DaclText(fresh));
    // Once more: the service's own folder is taken as it is.
    EXPECT_EQ(1, EnsurePrivateFolder(fresh, error)) << Narrow(error);

    // Made earlier with the data folder's inherited list, which lets users in.
    const std::wstring older = data / L"Older";
    ASSERT_TRUE(::CreateDirectoryW(older.c_str(), nullptr));
    ASSERT_TRUE(AdmitsUsers(DaclText(older))) << Narrow(DaclText(older));
    ASSERT_EQ(1, EnsurePrivateFolder(older, error)) << Narrow(error);
    EXPECT_FALSE(AdmitsUsers(DaclText(older))) << Narrow(DaclText(older));
}

TEST(PrivateFolder, RefusesAFileALinkAndAFolderSomeoneElseOwns) {
    testsupport::TempDir data;
    testsupport::TempDir elsewhere;
    std::wstring error;

    const std::wstring file = data / L"AFile";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "planted"));
    EXPECT_EQ(0, EnsurePrivateFolder(file, error));
    EXPECT_EQ(file + L" is not a folder; refused.", error);

    // A link would have the list set on its target.
    const std::wstring link = data / L"ALink";
    ASSERT_TRUE(testsupport::MakeDirectoryLink(link, elsewhere.Path()));
    const std::wstring before = DaclText(elsewhere.Path());
    error.clear();
    EXPECT_EQ(0, EnsurePrivateFolder(link, error));
    EXPECT_EQ(link + L" is a link; refused.", error);
    EXPECT_EQ(before, DaclText(elsewhere.Path()));
    EXPECT_TRUE(testsupport::RemoveDirectoryLink(link));

    // A folder that was there, owned by an account that is neither SYSTEM,
    // the Administrators nor the service: left as it is.
    const std::wstring planted = data / L"Planted";
    ASSERT_TRUE(::CreateDirectoryW(planted.c_str(), nullptr));
    const std::wstring open = DaclText(planted);
    std::vector<BYTE> service = Sid(L"S-1-5-21-10-20-30-1000");
    std::vector<BYTE> owner = CurrentUser();
    ASSERT_FALSE(owner.empty());
    LPWSTR ownerText = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(owner.data(), &ownerText));
    TRVUtilities::UniqueLocalMem ownedText(ownerText);
    error.clear();
    EXPECT_EQ(0, EnsurePrivateFolder(planted, error, service.data()));
    EXPECT_EQ(planted + L" is owned by " + ownerText + L"; refused.", error);
    EXPECT_EQ(open, DaclText(planted));
    // The same folder is the service's when it runs as its owner.
    EXPECT_EQ(1, EnsurePrivateFolder(planted, error, owner.data())) << Narrow(error);
}
