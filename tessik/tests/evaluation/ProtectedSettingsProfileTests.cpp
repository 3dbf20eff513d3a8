// The profile on protected system settings (who may change them) and on
// file-extension handlers: the rule table, and the registry work of
// ApplyProtections on the machine's classes and on a test user hive.

#include <algorithm>
#include <cwctype>

#include "Pellam/Pellam.h"
#include "ProfileTesting.h"
#include "evaluation/ProtectionProfile.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace tessiktest;

namespace {

class SettingsProfile : public ProfileFixture {
protected:
    // A setting row changed by the author process (its change event).
    std::pair<int, int> Setting(int type, const std::wstring& user, const std::wstring& value,
                                int author) {
        const int key = db_->AddSystemSetting(type, user, L"path", value);
        const int event = db_->AddChangeEventEntry(key, author, 7);
        db_->UpdateSystemSettingEntry(key, event, nullptr);
        return {key, event};
    }
    int Extension(int type, const std::wstring& user, const std::wstring& id,
                  const std::wstring& verb, const std::wstring& value, int* event = nullptr) {
        const int key = db_->AddFileExtenstionEntry(type, user, id, value, verb);
        const int e = db_->AddChangeEventEntry(key, 0, 8);
        db_->UpdateFileExtensionEntry(key, e, nullptr);
        if (event) *event = e;
        return key;
    }
};

// Keys of the machine's classes and of a user hive made for one test.
class RegistryScratch {
public:
    RegistryScratch()
        : stem_(testsupport::UniqueName(L"vtst")),
          user_(L"S-1-5-21-7-7-7-" + testsupport::UniqueName(L"u")) {}
    ~RegistryScratch() {
        for (const auto& name : {Ext(), Class()})
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Classes\\" + name).c_str());
        RegDeleteTreeW(HKEY_USERS, user_.c_str());
        RegDeleteKeyW(HKEY_USERS, user_.c_str());
    }
    std::wstring Ext() const { return L"." + stem_; }
    std::wstring Class() const { return stem_ + L"file"; }
    const std::wstring& User() const { return user_; }

private:
    std::wstring stem_;
    std::wstring user_;
};

std::wstring Upper(std::wstring text) {
    for (auto& ch : text) ch = static_cast<wchar_t>(towupper(ch));
    return text;
}

std::wstring MachineClass(const std::wstring& name) {
    return L"SOFTWARE\\Classes\\" + name;
}

void Put(HKEY root, const std::wstring& key, const std::wstring& value) {
    ASSERT_EQ(1, TRVUtilities::CreateRegistryKeyPath(root, key));
    ASSERT_EQ(1, TRVUtilities::WriteRegistryString(root, key, L"", value));
}
// The default value of a key; "<none>" without one, "<no key>" without the key.
std::wstring Default(HKEY root, const std::wstring& key) {
    if (!TRVUtilities::RegistryKeyExists(root, key)) return L"<no key>";
    std::wstring text;
    return TRVUtilities::ReadRegistryString(root, key, L"", text) ? text : L"<none>";
}

}  // namespace

TEST_F(SettingsProfile, SystemSettingChangesByAuthor) {
    const int vendorSigner = db_->AddDigitalSignatureEntry(L"Microsoft Windows", L"", L"", 1);
    const int makerSigner = db_->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"", 1);
    const int vendor = AddProcess(PublisherFixture(L"vendor.exe"), vendorSigner);
    const int maker = AddProcess(PublisherFixture(L"maker.exe"), makerSigner);
    const int unsignedAuthor = AddProcess(PublisherFixture(L"unsigned.exe"), 0);
    const int lookAlike = AddProcess(PublisherFixture(L"lookvendor.exe"), vendorSigner);
    const int unknown = 987654;
    const std::wstring user = L"S-1-5-21-1-1-1-1001";
    const std::wstring stranger = L"S-1-5-21-1-1-1-1002";

    struct {
        const char* what;
        int type;
        std::wstring userId;
        std::wstring value;
        int author;
        int action;
        bool accepted;  // the value became the protected copy and was saved
    } cases[] = {
        {"19 unchanged", SWT_COMMON_STARTUP, L"", L"c:\\common startup", unsignedAuthor, 0, false},
        {"19 by vendor", SWT_COMMON_STARTUP, L"", L"D:\\Startup", vendor, 0, true},
        {"19 by maker", SWT_COMMON_STARTUP, L"", L"D:\\Startup", maker, 0, false},
        {"19 unsigned", SWT_COMMON_STARTUP, L"", L"D:\\Startup", unsignedAuthor, 3, false},
        {"19 look-alike", SWT_COMMON_STARTUP, L"", L"D:\\Startup", lookAlike, 3, false},
        {"19 unknown process", SWT_COMMON_STARTUP, L"", L"D:\\Startup", unknown, 3, false},
        {"19 no process", SWT_COMMON_STARTUP, L"", L"D:\\Startup", 0, 3, false},
        {"20 unchanged", SWT_USER_STARTUP, user, L"C:\\USER STARTUP", unsignedAuthor, 0, false},
        {"20 by vendor", SWT_USER_STARTUP, user, L"D:\\Mine", vendor, 0, true},
        {"20 by maker", SWT_USER_STARTUP, user, L"D:\\Mine", maker, 0, false},
        {"20 unsigned", SWT_USER_STARTUP, user, L"D:\\Mine", unsignedAuthor, 3, false},
        {"20 look-alike", SWT_USER_STARTUP, user, L"D:\\Mine", lookAlike, 3, false},
        {"20 without per-user settings", SWT_USER_STARTUP, stranger, L"D:\\Mine", unsignedAuthor, 0,
         false},
        {"DWORD unchanged", SWT_ANTIVIRUS_OVERRIDE, L"", L"0", unsignedAuthor, 0, false},
        {"DWORD by vendor", SWT_ANTIVIRUS_OVERRIDE, L"", L"1", vendor, 0, true},
        {"DWORD by maker", SWT_ANTIVIRUS_OVERRIDE, L"", L"1", maker, 0, false},
        {"DWORD unsigned", SWT_ANTIVIRUS_OVERRIDE, L"", L"1", unsignedAuthor, 3, false},
        {"DWORD look-alike", SWT_ANTIVIRUS_OVERRIDE, L"", L"1", lookAlike, 3, false},
        {"DWORD unknown process", SWT_ANTIVIRUS_OVERRIDE, L"", L"1", unknown, 3, false},
        {"DWORD not a number, vendor", SWT_ANTIVIRUS_OVERRIDE, L"", L"1x", vendor, 3, false},
        {"DWORD without protected value", SWT_FIREWALL_OVERRIDE, L"", L"1", unsignedAuthor, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        protected_.startup = L"C:\\Common Startup";
        protected_.userStartup = {{user, L"C:\\User Startup"}};
        protected_.values = {{{SWT_ANTIVIRUS_OVERRIDE, L""}, 0}};
        protected_.saves = 0;
        auto [key, event] = Setting(c.type, c.userId, c.value, c.author);
        ProtectionProfile profile(context_, 2);
        EXPECT_EQ(Show(profile.EvaluateSystemSettingChange(key, event)), Show({c.action, 0}));
        EXPECT_EQ(protected_.saves, c.accepted ? 1 : 0);
        std::wstring copy;
        DWORD number = 0;
        if (c.type == SWT_COMMON_STARTUP) {
            copy = protected_.saved.startup;
            EXPECT_EQ(protected_.startup, c.accepted ? c.value : L"C:\\Common Startup");
        } else if (c.type == SWT_USER_STARTUP) {
            protected_.GetUserStartupFolderPath(user, copy);
            EXPECT_EQ(copy, c.accepted ? c.value : L"C:\\User Startup");
            EXPECT_EQ(protected_.userStartup.count(stranger), 0u);
        } else {
            protected_.GetSettingOfWatchType(SWT_ANTIVIRUS_OVERRIDE, L"", number);
            EXPECT_EQ(number, c.accepted ? 1u : 0u);
        }
        if (c.accepted && c.type != SWT_USER_STARTUP && c.type != SWT_COMMON_STARTUP) {
            EXPECT_EQ((protected_.saved.values[{SWT_ANTIVIRUS_OVERRIDE, L""}]), 1u);
        }
        if (c.accepted && c.type == SWT_COMMON_STARTUP) {
            EXPECT_EQ(copy, c.value);
        }
    }

    // Profile Off leaves every change alone; a setting changed again since
    // the event is not judged on this one.
    protected_.startup = L"C:\\Common Startup";
    auto [key, event] = Setting(SWT_COMMON_STARTUP, L"", L"D:\\Evil", unsignedAuthor);
    ProtectionProfile off(context_, 0);
    EXPECT_EQ(Show(off.EvaluateSystemSettingChange(key, event)), Show({0, 0}));
    ProtectionProfile normal(context_, 2);
    EXPECT_EQ(Show(normal.EvaluateSystemSettingChange(key, event - 1)), Show({0, 0}));
    EXPECT_EQ(Show(normal.EvaluateSystemSettingChange(987654, event)), Show({0, 0}));
    EXPECT_EQ(Show(normal.EvaluateSystemSettingChange(key, event)), Show({3, 0}));
}

TEST_F(SettingsProfile, FileExtensionRules) {
    RegistryScratch names;
    const std::wstring ext = names.Ext(), cls = names.Class();
    protected_.extensions = {{ext, cls, {}}, {cls, L"", {{L"open", L"\"%1\" %*"}}}};
    protected_.protectedVerbs = {L"open", L"runas"};
    const std::wstring user = names.User();
    struct {
        int type;
        std::wstring userId;
        std::wstring entryId;
        std::wstring verb;
        std::wstring value;
        int action;
    } cases[] = {
        {1, L"", ext, L"", cls, 0},
        {1, L"", ext, L"", Upper(cls), 0},
        {1, L"", ext, L"", L"evilfile", 3},
        {1, user, ext, L"", L"evilfile", 3},
        {1, user, ext, L"", L"", 0},
        {3, L"", cls, L"open", L"\"%1\" %*", 0},
        {3, L"", cls, L"OPEN", L"\"%1\" %*", 0},
        {3, L"", cls, L"open", L"evil.exe \"%1\"", 3},
        {3, L"", cls, L"runas", L"evil.exe", 2},
        {3, L"", cls, L"edit", L"evil.exe", 0},
        {3, user, cls, L"open", L"\"%1\" %*", 2},
        {3, user, cls, L"edit", L"evil.exe", 0},
        {2, L"", cls, L"", L"runas", 3},
        {2, user, cls, L"", L"runas", 3},
        {2, L"", cls, L"", L"", 0},
        {1, L"", L".unprotected", L"", L"x", 0},
        {4, L"", cls, L"", L"x", 0},
    };
    for (int profileType : {0, 2}) {
        ProtectionProfile profile(context_, profileType);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.entryId + L" " + c.verb + L" " + c.value) +
                         " type " + std::to_string(c.type) + (c.userId.empty() ? "" : " user") +
                         " profile " + std::to_string(profileType));
            int event = 0;
            const int key = Extension(c.type, c.userId, c.entryId, c.verb, c.value, &event);
            EXPECT_EQ(Show(profile.EvaluateFileExtensionChange(key, event)), Show({c.action, 0}));
            // Changed again since: not judged on this event.
            EXPECT_EQ(Show(profile.EvaluateFileExtensionChange(key, event - 1)), Show({0, 0}));
        }
    }

    // A row that has gone rewrites every protected extension.
    ProtectionProfile profile(context_, 2);
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, MachineClass(ext)), L"<no key>");
    EXPECT_EQ(Show(profile.EvaluateFileExtensionChange(987654, 1)), Show({0, 0}));
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, MachineClass(ext)), cls);
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, MachineClass(cls) + L"\\shell\\open\\command"),
              L"\"%1\" %*");
}

TEST_F(SettingsProfile, ApplyProtectionsOnTheRegistry) {
    RegistryScratch names;
    const std::wstring ext = names.Ext(), cls = names.Class(), user = names.User();
    const std::wstring bare = cls + L"bare";
    protected_.extensions = {{ext, cls, {}},
                             {cls, L"", {{L"open", L"\"%1\" %*"}, {L"runas", L"\"%1\" /elevate"}}}};
    protected_.protectedVerbs = {L"open", L"runas", L"print"};
    const std::wstring machineClass = MachineClass(cls);
    const std::wstring userClass = user + L"\\" + cls;

    // What an intruder left behind.
    Put(HKEY_LOCAL_MACHINE, MachineClass(ext), L"evilfile");
    Put(HKEY_LOCAL_MACHINE, machineClass, L"leftover");
    Put(HKEY_LOCAL_MACHINE, machineClass + L"\\shell", L"print");
    Put(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\open\\command", L"evil.exe \"%1\"");
    Put(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\print\\command", L"evil.exe /p");
    Put(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\print\\ddeexec", L"x");
    Put(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\edit\\command", L"notepad.exe \"%1\"");
    Put(HKEY_USERS, user + L"\\" + ext, L"evilfile");
    Put(HKEY_USERS, userClass + L"\\shell", L"open");
    Put(HKEY_USERS, userClass + L"\\shell\\open\\command", L"evil.exe");
    Put(HKEY_USERS, userClass + L"\\shell\\edit\\command", L"notepad.exe");

    // The rows the logging service would have stored for them.
    Extension(1, L"", ext, L"", L"evilfile");
    Extension(2, L"", cls, L"", L"print");
    Extension(3, L"", cls, L"open", L"evil.exe \"%1\"");
    Extension(3, L"", cls, L"print", L"evil.exe /p");
    Extension(3, L"", cls, L"edit", L"notepad.exe \"%1\"");
    Extension(1, user, ext, L"", L"evilfile");
    Extension(2, user, cls, L"", L"open");
    Extension(3, user, cls, L"open", L"evil.exe");
    Extension(3, user, cls, L"edit", L"notepad.exe");
    // Rows that would reach the whole shell key, or a key elsewhere.
    const int emptyVerb = Extension(3, user, cls, L"", L"x");
    const int pathVerb = Extension(3, L"", cls, L"..\\..\\" + bare, L"x");
    const int pathId = Extension(2, user, cls + L"\\shell\\edit", L"", L"x");
    Put(HKEY_LOCAL_MACHINE, MachineClass(bare), L"kept");

    // Restoring alone writes the classes and clears the default verb.
    ProtectionProfile profile(context_, 2);
    profile.RestoreProtectedExtensions();
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, MachineClass(ext)), cls);
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass), L"<none>");
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass + L"\\shell"), L"<none>");
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\open\\command"), L"\"%1\" %*");
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\runas\\command"),
              L"\"%1\" /elevate");
    // Not the restore's business: verbs the class does not protect.
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\print\\command"),
              L"evil.exe /p");

    // Put an injected command back, then apply everything.
    Put(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\open\\command", L"evil.exe \"%1\"");
    Put(HKEY_LOCAL_MACHINE, machineClass + L"\\shell", L"print");
    EXPECT_EQ(profile.ApplyProtections(), 1);

    // Machine rows.
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, MachineClass(ext)), cls);
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass + L"\\shell"), L"<none>");
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\open\\command"), L"\"%1\" %*");
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\print\\command"), L"<no key>");
    EXPECT_FALSE(
        TRVUtilities::RegistryKeyExists(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\print"));
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, machineClass + L"\\shell\\edit\\command"),
              L"notepad.exe \"%1\"");
    // Per-user rows.
    EXPECT_EQ(Default(HKEY_USERS, user + L"\\" + ext), L"<none>");
    EXPECT_EQ(Default(HKEY_USERS, userClass + L"\\shell"), L"<none>");
    EXPECT_FALSE(TRVUtilities::RegistryKeyExists(HKEY_USERS, userClass + L"\\shell\\open"));
    EXPECT_EQ(Default(HKEY_USERS, userClass + L"\\shell\\edit\\command"), L"notepad.exe");
    // The refused rows deleted nothing and are named in the log.
    EXPECT_TRUE(TRVUtilities::RegistryKeyExists(HKEY_USERS, userClass + L"\\shell\\edit"));
    EXPECT_EQ(Default(HKEY_LOCAL_MACHINE, MachineClass(bare)), L"kept");
    auto lines = LogLines();
    for (int key : {emptyVerb, pathVerb, pathId}) {
        const std::wstring expected =
            L"[ERROR_VES_1]: File extension entry refused. Key = " + TRVUtilities::IntToTextW(key);
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
            << testing::PrintToString(expected);
    }
}
