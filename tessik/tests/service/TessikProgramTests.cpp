// VostrelTessik.exe itself: -i and -r (with the console stand-in receiving
// the drop), arguments that do nothing, and the service under the service
// control manager: running, stopping, resuming, a failing start.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "TRVUtilities/Services.h"
#include "service/TessikService.h"
#include "service/TessikSettings.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "ConsoleSecrets/ConsoleSecrets.h"
#include "standins/HttpStandin.h"
#include "standins/TarvoConsole.h"
#include "testsupport/TestSupport.h"

namespace {

const wchar_t kProductKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";

std::wstring TessikExe() {
    return testsupport::ProgramDir() + L"\\VostrelTessik.exe";
}

int RunTessik(const std::wstring& arguments, const std::wstring& folder) {
    return testsupport::RunProgramIn(L"\"" + TessikExe() + L"\" " + arguments, folder);
}

using testsupport::ServiceConfig;

ServiceConfig QueryConfig() {
    return testsupport::QueryServiceConfig(kTessikServiceName);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
    return text;
}

std::wstring ReadUtf16File(const std::wstring& path) {
    std::string bytes = testsupport::ReadFileBytes(path);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return text;
}

VostrelTessikSettings ProductSettings() {
    VostrelTessikSettings settings;
    settings.InitProduct();
    return settings;
}

bool KeyExists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

DWORD ReadDword(const wchar_t* name, DWORD fallback = 0xDEAD) {
    DWORD value = fallback;
    TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, kProductKey, name, value);
    return value;
}

void WriteDword(const wchar_t* name, DWORD value) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, name, REG_DWORD, &value, sizeof(value));
}

void WriteString(const wchar_t* name, const std::wstring& text) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, name, REG_SZ, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool WaitState(int state, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (TRVUtilities::QueryServiceState(kTessikServiceName) == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return TRVUtilities::QueryServiceState(kTessikServiceName) == state;
}

template <typename Predicate>
bool WaitUntil(Predicate predicate, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return predicate();
}

// An installation left by a broken run is an automatic service that the
// prefix would start on its next start.
void Uninstall() {
    int state = TRVUtilities::QueryServiceState(kTessikServiceName);
    if (state != 0 && state != SERVICE_STOPPED) {
        TRVUtilities::StopServiceByName(kTessikServiceName);
        WaitState(SERVICE_STOPPED);
    }
    DeleteTessikService();
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey);
}

// The product key holds what other tests set up (the publisher pins): kept
// aside in a key of its own while these tests install and remove, put back
// after.
class TessikProgram : public ::testing::Test {
protected:
    void SetUp() override {
        backup_ = L"SOFTWARE\\VostrelTests\\" + testsupport::UniqueName(L"productkey");
        TRVUtilities::UniqueRegKey saved;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, backup_.c_str(), 0, nullptr,
                                                   0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                                   saved.put(), nullptr));
        TRVUtilities::UniqueRegKey product;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | KEY_WOW64_64KEY,
                            product.put()) == ERROR_SUCCESS) {
            hadProductKey_ = true;
            ASSERT_EQ(ERROR_SUCCESS, ::RegCopyTreeW(product.get(), nullptr, saved.get()));
        }
        Uninstall();
    }
    void TearDown() override {
        Uninstall();
        if (hadProductKey_) {
            TRVUtilities::UniqueRegKey saved, product;
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, backup_.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                            saved.put());
            ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, product.put(), nullptr);
            EXPECT_EQ(ERROR_SUCCESS, ::RegCopyTreeW(saved.get(), nullptr, product.get()));
        }
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, backup_.c_str());
    }

    std::wstring backup_;
    bool hadProductKey_ = false;
};

}  // namespace

TEST_F(TessikProgram, InstallFromAnotherFolderAndRemove) {
    testsupport::TempDir elsewhere;
    ASSERT_EQ(0, RunTessik(L"-i", elsewhere.Path()));
    ServiceConfig config = QueryConfig();
    ASSERT_TRUE(config.found);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), config.type);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), config.start);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_ERROR_NORMAL), config.errorControl);
    EXPECT_EQ(Lower(L"\"" + TessikExe() + L"\""), Lower(config.binaryPath));
    EXPECT_EQ(L"Event Log", config.group);
    EXPECT_EQ(L"VostrelTessik", config.displayName);
    EXPECT_EQ(L"localsystem", Lower(config.account));

    std::wstring programPath;
    TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, L"ProgramPath", programPath);
    EXPECT_EQ(Lower(testsupport::ProgramDir()), Lower(programPath));
    EXPECT_EQ(2u, ReadDword(L"TessikProfile"));
    std::wstring logPath = ProductSettings().GetLogFolder() + L"\\VostrelTessik_Install_Log.txt";
    EXPECT_EQ(Lower(L"Working Directory: " + testsupport::ProgramDir() +
                    L"\r\nService Install: SUCCESS\r\n"),
              Lower(ReadUtf16File(logPath)));

    // Again: the service exists; a configured profile is kept.
    WriteDword(L"TessikProfile", 3);
    ASSERT_EQ(0, RunTessik(L"-i", elsewhere.Path()));
    EXPECT_NE(std::wstring::npos, ReadUtf16File(logPath).find(L"Service Install: FAILED"));
    EXPECT_EQ(3u, ReadDword(L"TessikProfile"));

    ASSERT_EQ(0, RunTessik(L"-r", elsewhere.Path()));
    EXPECT_FALSE(QueryConfig().found);
    EXPECT_FALSE(KeyExists());
}

TEST_F(TessikProgram, OtherArgumentsDoNothingAndExitZero) {
    testsupport::TempDir elsewhere;
    for (const wchar_t* argument : {L"-d", L"-I", L"install", L"-i-", L"/i"}) {
        EXPECT_EQ(0, RunTessik(argument, elsewhere.Path())) << argument;
        EXPECT_FALSE(QueryConfig().found) << argument;
    }
    // Outside the manager the dispatcher fails at once.
    EXPECT_EQ(0, RunTessik(L"", elsewhere.Path()));
}

TEST_F(TessikProgram, RemoveSendsTheDropWithTheStoredIdentity) {
    standins::HttpStandin server({"localhost"});
    ASSERT_TRUE(server.Started()) << server.Error();
    standins::TarvoConsole console(server);
    ASSERT_TRUE(console.Ready());
    ASSERT_TRUE(console.Enroll("E-1", "uid-both", "acct-1", "A"));
    ASSERT_TRUE(console.Enroll("E-2", "uid-alone", "", "B"));

    struct Case {
        const wchar_t* uid;
        const wchar_t* account;
        size_t records;
        std::vector<std::string> fields;
        // Kept sealed behind the marker, as the service keeps them; else
        // plain, as an older install kept them.
        bool sealed = false;
    } cases[] = {
        {L"uid-both", L"acct-1", 1, {"account_uid", "action", "uid"}},
        {L"uid-alone", nullptr, 1, {"action", "uid"}},
        {L"uid-both", L"acct-1", 1, {"account_uid", "action", "uid"}, true},
        {L"uid-alone", nullptr, 1, {"action", "uid"}, true},
        {nullptr, nullptr, 0, {}},
    };
    testsupport::TempDir elsewhere;
    for (const Case& c : cases) {
        ASSERT_EQ(0, RunTessik(L"-i", elsewhere.Path()));
        WriteString(TRVUtilities::ServerValue::Console, server.Host("localhost"));
        if (c.sealed) {
            ConsoleSecrets secrets(kProductKey);
            ASSERT_EQ(1, secrets.Write(ConsoleSecrets::ClientUid, c.uid));
            if (c.account) {
                ASSERT_EQ(1, secrets.Write(ConsoleSecrets::AccountUid, c.account));
            }
            WriteString(L"tarvo_uid", kTarvoAttachedMarker);
        } else {
            if (c.uid) WriteString(L"tarvo_uid", c.uid);
            if (c.account) WriteString(L"tarvo_account_uid", c.account);
        }
        size_t before = console.Records().size();
        ASSERT_EQ(0, RunTessik(L"-r", elsewhere.Path()));
        auto all = console.Records();
        ASSERT_EQ(before + c.records, all.size());
        if (c.records) {
            const standins::ConsoleRecord& drop = all.back();
            EXPECT_EQ("7", drop.action);
            std::vector<std::string> names = drop.FieldNames();
            std::sort(names.begin(), names.end());
            EXPECT_EQ(c.fields, names);
            std::string uid(c.uid, c.uid + std::wcslen(c.uid));
            EXPECT_EQ(uid, drop.Field("uid"));
            if (c.account) {
                EXPECT_EQ("acct-1", drop.Field("account_uid"));
            }
        }
        EXPECT_FALSE(QueryConfig().found);
        EXPECT_FALSE(KeyExists());
    }
}

namespace {

std::wstring DataFile(const std::wstring& name) {
    return ProductSettings().GetDataFolder() + L"\\" + name;
}

// The history and its kept journal, or the folder standing in its place. A
// service the manager already reports stopped may still be closing its
// connection on a busy machine: the file goes once its process lets it go.
void RemoveHistory() {
    WaitUntil([] {
        ::DeleteFileW(DataFile(L"Vostrel.data").c_str());
        ::DeleteFileW(DataFile(L"Vostrel.data-journal").c_str());
        ::RemoveDirectoryW(DataFile(L"Vostrel.data").c_str());
        return ::GetFileAttributesW(DataFile(L"Vostrel.data").c_str()) == INVALID_FILE_ATTRIBUTES;
    });
    ASSERT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(DataFile(L"Vostrel.data").c_str()));
}

std::wstring ServiceLog() {
    return ReadUtf16File(ProductSettings().GetLogFolder() + L"\\VostrelTessik_Log.txt");
}

int StoredKey() {
    return static_cast<int>(ReadDword(VostrelTessikSettings::kLastChangeEventKeyValue, 0));
}

}  // namespace

TEST_F(TessikProgram, UnderTheServiceControlManager) {
    testsupport::TempDir elsewhere;
    ASSERT_EQ(0, RunTessik(L"-i", elsewhere.Path()));
    // The rating service is asked at start: on the loopback, where nothing
    // answers, never the built-in hosts.
    WriteString(TRVUtilities::ServerValue::RatingPrimary, L"localhost:1");
    WriteString(TRVUtilities::ServerValue::RatingBackup, L"localhost:1");
    VostrelTessikSettings settings = ProductSettings();

    // Running on a history with a load point and no change events yet.
    RemoveHistory();
    {
        VostrelDatabase db(&settings, L"Test_DB_Log.txt");
        ASSERT_EQ(1, db.OpenDatabase(DataFile(L"Vostrel.data"), 0));
        int lp = db.AddLoadPointEntry(1, L"", L"entry", L"x.exe", L"");
        ASSERT_GT(lp, 0);

        ASSERT_NE(0, TRVUtilities::StartServiceByName(kTessikServiceName));
        ASSERT_TRUE(WaitState(SERVICE_RUNNING));
        SERVICE_STATUS_PROCESS status{};
        ASSERT_NE(0, TRVUtilities::GetServiceStatus(kTessikServiceName, status));
        EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP), status.dwControlsAccepted);
        {
            // Pause is not accepted.
            TRVUtilities::UniqueServiceHandle manager(
                ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
            TRVUtilities::UniqueServiceHandle service(::OpenServiceW(
                manager.get(), kTessikServiceName, SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS));
            ASSERT_TRUE(service);
            SERVICE_STATUS paused{};
            EXPECT_FALSE(::ControlService(service.get(), SERVICE_CONTROL_PAUSE, &paused));
            EXPECT_EQ(SERVICE_RUNNING, TRVUtilities::QueryServiceState(kTessikServiceName));
        }
        // Once the loop runs (its first line is written after the start has
        // read the newest key), KEY 1 of the empty table is handled.
        ASSERT_TRUE(WaitUntil([] {
            return ServiceLog().find(L"Lost connection to Tarvo.") != std::wstring::npos;
        })) << ServiceLog();
        // (The dispatch's own row for it follows, and is handled in turn.)
        ASSERT_EQ(1, db.AddChangeEventEntry(lp, 0, 1));
        EXPECT_TRUE(WaitUntil([] { return StoredKey() >= 1; })) << ServiceLog();

        // A profile written just before the stop survives it.
        WriteDword(L"TessikProfile", 1);
        ASSERT_NE(0, TRVUtilities::StopServiceByName(kTessikServiceName));
        ASSERT_TRUE(WaitState(SERVICE_STOPPED));
        ASSERT_NE(0, TRVUtilities::GetServiceStatus(kTessikServiceName, status));
        EXPECT_EQ(0u, status.dwWin32ExitCode);
        EXPECT_EQ(1u, ReadDword(L"TessikProfile"));

        // Changes while stopped are handled after the restart.
        db.AddChangeEventEntry(lp, 0, 1);
        const int last = db.AddChangeEventEntry(lp, 0, 1);
        ASSERT_NE(0, TRVUtilities::StartServiceByName(kTessikServiceName));
        ASSERT_TRUE(WaitState(SERVICE_RUNNING));
        EXPECT_TRUE(WaitUntil([last] { return StoredKey() >= last; }));
        ASSERT_NE(0, TRVUtilities::StopServiceByName(kTessikServiceName));
        ASSERT_TRUE(WaitState(SERVICE_STOPPED));
        EXPECT_EQ(std::wstring::npos, ServiceLog().find(L"Unable to initialize"));
    }

    // A stop while LoadPoints is empty still ends the service.
    RemoveHistory();
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey,
                         VostrelTessikSettings::kLastChangeEventKeyValue);
    ASSERT_NE(0, TRVUtilities::StartServiceByName(kTessikServiceName));
    ASSERT_TRUE(WaitState(SERVICE_RUNNING));
    ASSERT_TRUE(
        WaitUntil([] { return testsupport::ReadFileBytes(DataFile(L"Vostrel.data")).size() > 0; }));
    ASSERT_NE(0, TRVUtilities::StopServiceByName(kTessikServiceName));
    EXPECT_TRUE(WaitState(SERVICE_STOPPED, 10000));
    SERVICE_STATUS_PROCESS status{};
    ASSERT_NE(0, TRVUtilities::GetServiceStatus(kTessikServiceName, status));
    EXPECT_EQ(0u, status.dwWin32ExitCode);

    // A history that cannot be opened stops the service with its exit code.
    RemoveHistory();
    ASSERT_TRUE(::CreateDirectoryW(DataFile(L"Vostrel.data").c_str(), nullptr));
    ASSERT_NE(0, TRVUtilities::StartServiceByName(kTessikServiceName));
    EXPECT_TRUE(WaitState(SERVICE_STOPPED));
    ASSERT_NE(0, TRVUtilities::GetServiceStatus(kTessikServiceName, status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), status.dwWin32ExitCode);
    EXPECT_EQ(static_cast<DWORD>(TESSIK_EXIT_START_FAILED), status.dwServiceSpecificExitCode);
    EXPECT_NE(std::wstring::npos,
              ServiceLog().find(L"ERROR (StartTessik): Unable to initialize VostrelTessik."));
    RemoveHistory();
}

TEST_F(TessikProgram, TheServiceEnrolsWithSealedCredentialsAndRemoveStillDrops) {
    standins::HttpStandin server({"localhost"});
    ASSERT_TRUE(server.Started()) << server.Error();
    standins::TarvoConsole console(server);
    ASSERT_TRUE(console.Ready());
    const std::string code = "E-service-7731", uid = "uid-service-5519",
                      account = "acct-service-8807";
    ASSERT_TRUE(console.Enroll(code, uid, account, "Service Account"));

    testsupport::TempDir elsewhere;
    ASSERT_EQ(0, RunTessik(L"-i", elsewhere.Path()));
    WriteString(TRVUtilities::ServerValue::Console, server.Host("localhost"));
    WriteString(L"tarvo_enroll_code", std::wstring(code.begin(), code.end()));
    VostrelTessikSettings settings = ProductSettings();
    RemoveHistory();
    {
        VostrelDatabase db(&settings, L"Test_DB_Log.txt");
        ASSERT_EQ(1, db.OpenDatabase(DataFile(L"Vostrel.data"), 0));
        ASSERT_GT(db.AddLoadPointEntry(1, L"", L"entry", L"x.exe", L""), 0);
        ASSERT_NE(0, TRVUtilities::StartServiceByName(kTessikServiceName));
        ASSERT_TRUE(WaitState(SERVICE_RUNNING));
        // Enrolled and the settings sent.
        EXPECT_TRUE(WaitUntil([&] {
            for (const standins::ConsoleRecord& r : console.Records())
                if (r.action == "2" && r.Field("uid") == uid) return true;
            return false;
        })) << ServiceLog();
        ASSERT_NE(0, TRVUtilities::StopServiceByName(kTessikServiceName));
        ASSERT_TRUE(WaitState(SERVICE_STOPPED));
    }
    std::wstring marker;
    TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, L"tarvo_uid", marker);
    EXPECT_EQ(kTarvoAttachedMarker, marker);
    std::wstring plain;
    EXPECT_EQ(0, TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey,
                                                  L"tarvo_enroll_code", plain));
    // No log of the run holds the code or an id.
    std::string logs;
    WIN32_FIND_DATAW found;
    const std::wstring folder = settings.GetLogFolder();
    TRVUtilities::UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &found));
    ASSERT_TRUE(find);
    int files = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        logs += testsupport::ReadFileBytes(folder + L"\\" + found.cFileName);
        ++files;
    } while (::FindNextFileW(find.get(), &found));
    EXPECT_GE(files, 1);
    for (const std::string& secret : {code, uid, account}) {
        std::string wide;
        for (char c : secret) wide += std::string{c, '\0'};
        EXPECT_EQ(std::string::npos, logs.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, logs.find(wide)) << secret;
    }

    // The administrator's -r unseals what the service sealed.
    size_t before = console.Records().size();
    ASSERT_EQ(0, RunTessik(L"-r", elsewhere.Path()));
    auto all = console.Records();
    ASSERT_EQ(before + 1, all.size());
    EXPECT_EQ("7", all.back().action);
    EXPECT_EQ(uid, all.back().Field("uid"));
    EXPECT_EQ(account, all.back().Field("account_uid"));
    EXPECT_FALSE(KeyExists());
    RemoveHistory();
}
