#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "views/LoadPointLabels.h"
#include "TRVUtilities/Handles.h"
#include "testsupport/TestSupport.h"

namespace {

const std::wstring kAllUsers = L"[全ユーザー] ";

// Every type with its label as the list shows it.
struct LabelCase {
    int type;
    const wchar_t* label;
};
const LabelCase kLabels[] = {
    {1, L"実行"},
    {2, L"1度だけ稼働"},
    {3, L"実行"},
    {4, L"1度だけ稼働"},
    {5, L"エクスプローラー実行"},
    {6, L"エクスプローラー実行"},
    {7, L"UserInit"},
    {8, L"AppInit DLLs"},
    {9, L"通知"},
    {10, L"シェル サービス 遅延 ロード"},
    {11, L"Shared Task Scheduler"},
    {12, L"サービス"},
    {13, L"サービス DLL"},
    {14, L"Windows（実行/ロード）"},
    {15, L"BHO"},
    {16, L"実行 (x86)"},
    {17, L"1度だけ稼働 (x86)"},
    {18, L"エクスプローラー実行 (x86)"},
    {19, L"UserInit (x86)"},
    {20, L"AppInit DLLs (x86)"},
    {21, L"通知 (x86)"},
    {22, L"シェル サービス 遅延 ロード (x86)"},
    {23, L"Shared Task Scheduler (x86)"},
    {24, L"BHO (x86)"},
    {25, L"IE ツールバー"},
    {26, L"IE ツールバー (x86)"},
    {27, L"スタートアップ フォルダー"},
    {28, L"スタートアップ フォルダー"},
    {29, L"ドライバー"},
    {30, L"セキュリティ プロバイダー"},
    {31, L"認証パッケージ"},
    {32, L"通知パッケージ"},
    {33, L"セキュリティ パッケージ"},
    {34, L"UIHost"},
    {35, L"UIHost (x86)"},
    {36, L"リモート ターミナル起動"},
    {37, L"Winlogon シェル"},
    {38, L"Winlogon シェル"},
    {39, L"Winlogon シェル (x86)"},
    {40, L"プロトコル フィルター"},
    {41, L"プロトコル ハンドラー"},
    {42, L"シェル実行 Hook"},
    {43, L"シェル実行 Hook (x86)"},
    {44, L"アイコン オーバーレイ"},
    {45, L"アイコン オーバーレイ (x86)"},
    {46, L"IE URL サーチ Hook"},
    {47, L"イメージ デバッガー"},
    {48, L"イメージ デバッガー (x86)"},
    {49, L"スクリーンセーバー"},
    {50, L"プリント モニター"},
    {51, L"インストール コンポーネント"},
    {52, L"インストール コンポーネント (x86)"},
    {53, L"ネームスペース サービス プロバイダー (x86)"},
    {54, L"IE エクステンション"},
    {55, L"IE エクステンション (x86)"},
    {56, L"IE エクステンション"},
    {57, L"レイヤード サービス プロバイダー (x86)"},
    {58, L"ネットワーク プロバイダー"},
    {59, L"ブート エクゼキュート"},
    {60, L"プロトコル フィルター (x86)"},
    {61, L"プロトコル ハンドラー (x86)"},
    {62, L"ネームスペース サービス プロバイダー"},
    {63, L"レイヤード サービス プロバイダー"},
    {64, L"タスク スケジューラー"},
    {65, L"タスク スケジューラー (x86)"},
};

std::wstring CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    TRVUtilities::UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

class RecordingOpener final : public VostrelWindow::IUrlOpener {
public:
    bool OpenUrl(const std::wstring& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::wstring> opened;
};

}  // namespace

TEST(LoadPointLabels, EveryTypeHasItsLabelForAllUsers) {
    ASSERT_EQ(std::size(kLabels), 65u);
    for (const LabelCase& c : kLabels) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(GetLoadPointTypeLabel(c.type), c.label);
        EXPECT_EQ(GetLoadPointLocationText(c.type, L"", L"ControlSet001"), kAllUsers + c.label);
    }
}

TEST(LoadPointLabels, ScopesOfControlSetsUsersAndUnknownTypes) {
    struct Case {
        int type;
        const wchar_t* userId;
        const wchar_t* expected;
    } cases[] = {
        {12, L"ControlSet001", L"[CurrentControlSet] サービス"},
        {12, L"ControlSet002", L"[ControlSet002] サービス"},
        // The comparison with the current set is exact.
        {29, L"controlset001", L"[controlset001] ドライバー"},
        {59, L"ControlSet001", L"[CurrentControlSet] ブート エクゼキュート"},
        {53, L"ControlSet003", L"[ControlSet003] ネームスペース サービス プロバイダー (x86)"},
        {3, L".DEFAULT", L"[DEFAULT] 実行"},
        {56, L".DEFAULT", L"[DEFAULT] IE エクステンション"},
        {3, L"S-1-5-18", L"[SYSTEM] 実行"},
        // The user startup folder's scope is the profile folder's name already.
        {28, L"Kyoko", L"[Kyoko] スタートアップ フォルダー"},
        {28, L"ControlSet001", L"[ControlSet001] スタートアップ フォルダー"},
        // A type that is no control-set type does not become CurrentControlSet.
        {1, L"ControlSet001", L"[] 実行"},
        {0, L"", L"<0>"},
        {66, L"S-1-5-18", L"<66>"},
        {-3, L"", L"<-3>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(GetLoadPointLocationText(c.type, c.userId, L"ControlSet001"), c.expected);
    }
}

TEST(LoadPointLabels, UserHiveNamesComeFromAccountsAndTheProfileList) {
    EXPECT_EQ(GetUserHiveName(L".DEFAULT"), L"DEFAULT");
    EXPECT_EQ(GetUserHiveName(L"S-1-5-18"), L"SYSTEM");
    EXPECT_EQ(GetUserHiveName(L"S-1-5-19"), L"LOCAL SERVICE");
    EXPECT_EQ(GetUserHiveName(L"S-1-5-20"), L"NETWORK SERVICE");

    // The prefix's own user, as its profile list registers it.
    std::wstring sid = CurrentUserSid();
    ASSERT_FALSE(sid.empty());
    wchar_t user[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(user, &size));
    EXPECT_EQ(GetUserHiveName(sid), user);

    // A SID without account: the profile folder registered for it.
    const std::wstring unknown = L"S-1-5-21-1111-2222-3333-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + unknown;
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    const wchar_t path[] = L"C:\\users\\Hanako";
    RegSetValueExW(raw, L"ProfileImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), sizeof(path));
    RegCloseKey(raw);
    EXPECT_EQ(GetUserHiveName(unknown), L"Hanako");
    EXPECT_EQ(GetLoadPointLocationText(3, unknown, L"ControlSet001"), L"[Hanako] 実行");
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    EXPECT_EQ(GetUserHiveName(unknown), L"");
}

TEST(LoadPointLabels, UrlsReachTheBrowserWithHostAndPathOnly) {
    struct Case {
        const wchar_t* url;
        const wchar_t* expected;  // empty: nothing opened
    } cases[] = {
        {L"http://www.example.jp/search?q=a.exe", L"http://www.example.jp/search?q=a.exe"},
        {L"https://www.example.jp/report/1", L"https://www.example.jp/report/1"},
        {L"http://user:secret@example.jp:8080/p", L"http://example.jp/p"},
        {L"not a url", L""},
        {L"", L""},
        {L"file:///C:/Windows/notepad.exe", L""},
        {L"javascript:alert(1)", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(NormalizeUrlForBrowser(c.url), c.expected);
        RecordingOpener opener;
        OpenUrl(c.url, opener);
        if (*c.expected)
            EXPECT_EQ(opener.opened, std::vector<std::wstring>{c.expected});
        else
            EXPECT_TRUE(opener.opened.empty());
    }
    EXPECT_FALSE(UseTarvoClientUI());
}
