// Download origin: which file a browser download tags, followed from the
// tracker key through the threads the download thread creates; the stream
// writer with its refusals; the Browser Helper Objects watcher.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "families/DownloadTracker.h"
#include "port/DriverEntries.h"
#include "port/DriverPort.h"
#include "EngineFamilyTestUtil.h"
#include "LoggerTestUtil.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/ProcessMonitor.h"
#include "port/RecordCollector.h"
#include "port/RecordParser.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Log.h"
#include "VostrelUtil/LoadPointHelpers.h"

namespace {

class FakeMonitor : public IProcessMonitor {
public:
    const std::wstring& GetProcessPath(uint64_t) override { return empty; }
    const std::wstring& GetProcessUser(uint64_t id) override {
        return browsers.count(id) ? user : empty;
    }
    int IsBrowserProcess(uint64_t id) override { return browsers.count(id) ? 1 : 0; }
    int IsTessikProcess(uint64_t) override { return 0; }

    std::set<uint64_t> browsers;
    std::wstring user = L"PC\\dora";
    std::wstring empty;
};

constexpr uint64_t kBrowser = 4100;
constexpr uint64_t kOther = 4200;
constexpr uint64_t kDownloadThread = 7;
constexpr uint64_t kWorker = 8;

VostrelRegistryEvent TrackerValue(const std::wstring& name, const std::wstring& url,
                                  std::uint32_t operation = REG_EVENT_SET_VALUE) {
    const RegistryChange change = TestChange(
        L"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1001\\SOFTWARE\\Kelmar Verozaru\\Vostrel\\URLTracker",
        name, operation, REG_SZ, {url}, {});
    return VostrelRegistryEvent(change, WK_URL_TRACKER, 0);
}

ThreadEntry Thread(uint64_t processId, uint64_t threadId, uint64_t subject, bool created) {
    LookoutRecord record;
    record.processId = processId;
    record.threadId = threadId;
    record.subjectId = subject;
    record.eventCode = created ? Lookout::kThreadCreated : Lookout::kThreadExited;
    return ThreadEntry(record);
}

FileEntry Write(uint64_t processId, uint64_t threadId, const std::wstring& path,
                std::uint32_t operation = FILE_OP_WRITTEN, std::uint32_t excluded = 0) {
    FileEntry entry;
    entry.SetHeader(SYSTEM_LOG_FILE, processId, threadId);
    entry.Set(operation, path, excluded);
    return entry;
}

class Tracking : public ::testing::Test {
protected:
    void SetUp() override {
        monitor.browsers = {kBrowser};
        tracker.SetProcessMonitor(&monitor);
        tracker.SetTagWriter([this](const std::wstring& path, const std::wstring& url,
                                    const std::wstring& user, std::uint64_t processId) {
            tags.push_back(path + L"|" + url + L"|" + user + L"|" + std::to_wstring(processId));
            return 1u;
        });
    }
    // The browser reports a download on its thread 7, which creates thread 8.
    void StartDownload(const std::wstring& url) {
        tracker.OnTrackerKeyEvent(TrackerValue(Key(kDownloadThread), url));
        tracker.OnThreadEntry(Thread(kBrowser, kDownloadThread, kWorker, true));
    }
    static std::wstring Key(uint64_t thread) {
        return DownloadTracker::MakeThreadKey(kBrowser, thread);
    }
    std::wstring Tag(const std::wstring& path, const std::wstring& url) {
        return path + L"|" + url + L"|PC\\dora|" + std::to_wstring(kBrowser);
    }

    FakeMonitor monitor;
    DownloadTracker tracker;
    std::vector<std::wstring> tags;
};

}  // namespace

TEST(DownloadTrackerTest, TheFileABrowserWriteTags) {
    const std::wstring url = L"http://downloads.example/tools/Setup.exe";
    struct Case {
        const char* what;
        std::wstring path;
        std::wstring url;
        std::wstring tagged;
    };
    const Case cases[] = {
        {"cache copy", L"C:\\Cache\\X1\\setup[1].exe", url, L"C:\\Cache\\X1\\setup[1].exe"},
        {"cache copy, other letter case", L"C:\\Cache\\SETUP[2].EXE", url,
         L"C:\\Cache\\SETUP[2].EXE"},
        {"no bracket", L"C:\\Cache\\setup.exe", url, L""},
        {"other name", L"C:\\Cache\\install[1].exe", url, L""},
        {"other extension", L"C:\\Cache\\setup[1].msi", url, L""},
        {"query text after the extension", L"C:\\Cache\\setup[1].exe",
         L"http://downloads.example/Setup.exe?v=2", L""},
        {"more than one dot", L"C:\\Cache\\setup.x64[1].exe",
         L"http://downloads.example/setup.x64.exe", L""},
        {"zone stream of the saved file", L"D:\\Saved\\Setup.exe:Zone.Identifier", url,
         L"D:\\Saved\\Setup.exe"},
        {"zone stream with its type", L"D:\\Saved\\any.bin:zone.identifier:$DATA", url,
         L"D:\\Saved\\any.bin"},
        {"another stream", L"D:\\Saved\\Setup.exe:Other", url, L""},
        {"another stream with a type", L"D:\\Saved\\Setup.exe:Other:$DATA", url, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DownloadTracker::FileToTag(c.path, c.url), c.tagged);
    }
}

TEST_F(Tracking, OnlyThreadsTheDownloadThreadCreatedTagWhileItRuns) {
    const std::wstring url = L"http://downloads.example/Setup.exe";
    StartDownload(url);
    // The reporting thread itself tags nothing.
    tracker.OnFileEntry(Write(kBrowser, kDownloadThread, L"C:\\Cache\\setup[1].exe"));
    EXPECT_TRUE(tags.empty());
    // Its worker does; also with the excluded flag; a deletion never.
    tracker.OnFileEntry(Write(kBrowser, kWorker, L"C:\\Cache\\setup[1].exe"));
    tracker.OnFileEntry(Write(kBrowser, kWorker, L"C:\\Saved\\Setup.exe:Zone.Identifier",
                              FILE_OP_WRITTEN, 1));
    tracker.OnFileEntry(Write(kBrowser, kWorker, L"C:\\Cache\\setup[3].exe", FILE_OP_DELETED));
    // Another process with the same thread ids is not the browser.
    tracker.OnFileEntry(Write(kOther, kWorker, L"C:\\Cache\\setup[4].exe"));
    const std::vector<std::wstring> expected = {Tag(L"C:\\Cache\\setup[1].exe", url),
                                                Tag(L"C:\\Saved\\Setup.exe", url)};
    EXPECT_EQ(tags, expected);

    // The download thread ends: its workers tag nothing more.
    tracker.OnThreadEntry(Thread(kBrowser, kDownloadThread, kDownloadThread, false));
    tracker.OnFileEntry(Write(kBrowser, kWorker, L"C:\\Cache\\setup[5].exe"));
    EXPECT_EQ(tags.size(), 2u);
    EXPECT_TRUE(tracker.GetDownloads().empty());
    // The worker's own end forgets its link.
    tracker.OnThreadEntry(Thread(kBrowser, kWorker, kWorker, false));
    EXPECT_TRUE(tracker.GetThreadParents().empty());
}

TEST_F(Tracking, TrackerValuesThatAreNotFollowed) {
    // Names that are not two decimal numbers, a process that is no browser,
    // and a deleted value.
    tracker.OnTrackerKeyEvent(TrackerValue(L"abc", L"http://a/x.exe"));
    tracker.OnTrackerKeyEvent(TrackerValue(L"4100:7:1", L"http://a/x.exe"));
    tracker.OnTrackerKeyEvent(TrackerValue(L"4100:", L"http://a/x.exe"));
    tracker.OnTrackerKeyEvent(TrackerValue(DownloadTracker::MakeThreadKey(kOther, 7), L"http://a"));
    tracker.OnTrackerKeyEvent(TrackerValue(Key(9), L"http://a/x.exe", REG_EVENT_DELETE_VALUE));
    EXPECT_TRUE(tracker.GetDownloads().empty());
    // A second report of the same thread keeps the first URL.
    StartDownload(L"http://first/Setup.exe");
    tracker.OnTrackerKeyEvent(TrackerValue(Key(kDownloadThread), L"http://second/Setup.exe"));
    tracker.OnFileEntry(Write(kBrowser, kWorker, L"C:\\Cache\\setup[1].exe"));
    EXPECT_EQ(tags, std::vector<std::wstring>{
                        Tag(L"C:\\Cache\\setup[1].exe", L"http://first/Setup.exe")});
}

namespace {

class UrlTag : public ::testing::Test {
protected:
    void SetUp() override {
        tracker.SetLog([this](const std::wstring& text) { log.push_back(text); });
        file = dir / L"setup[1].exe";
        ASSERT_TRUE(testsupport::WriteFileBytes(file, "MZ"));
    }
    testsupport::TempDir dir;
    DownloadTracker tracker;
    std::vector<std::wstring> log;
    std::wstring file;
};

}  // namespace

TEST_F(UrlTag, TheStreamHoldsUrlUserAndTimeAndASecondTagReplacesIt) {
    const uint64_t self = ::GetCurrentProcessId();
    ASSERT_EQ(tracker.WriteUrlTag(file, L"http://a.example/Setup.exe", L"PC\\dora", self), 1u);
    std::wstring url, user, time;
    ASSERT_EQ(VostrelUtil::GetVostrelTrackerData(file, &url, &user, &time), 1);
    EXPECT_EQ(url, L"http://a.example/Setup.exe");
    EXPECT_EQ(user, L"PC\\dora");
    EXPECT_EQ(time.size(), 19u) << time;
    // No user known: an empty second line.
    ASSERT_EQ(tracker.WriteUrlTag(file, L"http://b.example/x.exe", L"", self), 1u);
    const std::string bytes = testsupport::ReadFileBytes(file + L":Vostrel.URL");
    const std::wstring content(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    EXPECT_EQ(content, L"http://b.example/x.exe\n\n" + content.substr(content.size() - 19));
    EXPECT_TRUE(log.empty());
}

TEST_F(UrlTag, RefusesHardLinkedFilesLongUrlsAndMissingFiles) {
    const uint64_t self = ::GetCurrentProcessId();
    const std::wstring link = dir / L"other-name.exe";
    ASSERT_TRUE(::CreateHardLinkW(link.c_str(), file.c_str(), nullptr));
    EXPECT_EQ(tracker.WriteUrlTag(file, L"http://a/x.exe", L"u", self), 0u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(L"Failed to create URL tag. File=\"" + file + L"\" Error Code="),
              std::wstring::npos)
        << log[0];
    std::wstring url;
    EXPECT_EQ(VostrelUtil::GetVostrelTrackerData(file, &url, nullptr, nullptr), 0);
    ASSERT_TRUE(::DeleteFileW(link.c_str()));

    const std::wstring longUrl = L"http://a/" + std::wstring(DownloadTracker::kMaxUrlLength, L'x');
    EXPECT_EQ(tracker.WriteUrlTag(file, longUrl, L"u", self), 0u);
    EXPECT_EQ(VostrelUtil::GetVostrelTrackerData(file, &url, nullptr, nullptr), 0);
    EXPECT_EQ(log.size(), 2u);

    EXPECT_EQ(tracker.WriteUrlTag(dir / L"missing.exe", L"http://a/x.exe", L"u", self), 0u);
    EXPECT_EQ(log.size(), 3u);
    // The file itself, with a URL of the longest length, is tagged.
    const std::wstring longest = longUrl.substr(0, DownloadTracker::kMaxUrlLength);
    EXPECT_EQ(tracker.WriteUrlTag(file, longest, L"u", self), 1u);
    ASSERT_EQ(VostrelUtil::GetVostrelTrackerData(file, &url, nullptr, nullptr), 1);
    EXPECT_EQ(url, longest);
}

namespace {

class BhoWatcherTest : public EngineFamilyTest {};

}  // namespace

TEST_F(BhoWatcherTest, ASubkeyAddedOrRemovedSetsTheChangedBitAndStopEndsTheWatcher) {
    const std::wstring bho =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
    HKEY existing = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, bho.c_str(), 0, KEY_READ, &existing) == ERROR_SUCCESS)
        ::RegCloseKey(existing);
    else
        Own(bho);
    const std::wstring sub = bho + L"\\{" + testsupport::UniqueName(L"VostrelBho") + L"}";
    Write(sub, L"", REG_SZ, nullptr, 0);
    Own(sub);

    std::atomic<std::uint32_t> control{LoadPointEngine::kWatcherRun};
    TRVUtilities::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto* watcher = new BhoWatcher;
    watcher->control = &control;
    watcher->stop = stop.get();
    TRVUtilities::UniqueHandle thread(
        ::CreateThread(nullptr, 0, MonitorBHORegistryKey, watcher, 0, nullptr));
    ASSERT_TRUE(thread);
    auto waitForBit = [&](int ms) {
        for (int waited = 0; waited < ms; waited += 20) {
            if (control.load() & LoadPointEngine::kWatcherChanged) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    // Give the watcher its notification before the first change.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A value inside a subkey is no change of the list.
    WriteText(sub, L"x", L"y");
    EXPECT_FALSE(waitForBit(300));
    // A new subkey is.
    const std::wstring added = bho + L"\\{" + testsupport::UniqueName(L"VostrelBhoNew") + L"}";
    Write(added, L"", REG_SZ, nullptr, 0);
    Own(added);
    EXPECT_TRUE(waitForBit(5000));
    ASSERT_TRUE(::SetEvent(stop.get()));
    EXPECT_EQ(::WaitForSingleObject(thread.get(), 2000), WAIT_OBJECT_0);
}

TEST(DownloadOriginRoad, ABrowserDownloadThroughTheQueueTagsItsCacheCopyAndATagIsReplaced) {
    TRVUtilities::TRVDeviceMap::Init();
    testsupport::TempDir dir;
    const std::wstring cacheCopy = dir / L"Setup[1].exe";
    const std::wstring otherCopy = dir / L"Setup[2].exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(cacheCopy, "MZ"));
    ASSERT_TRUE(testsupport::WriteFileBytes(otherCopy, "MZ"));
    const uint64_t self = ::GetCurrentProcessId();
    const std::wstring trackerKey =
        L"\\REGISTRY\\USER\\S-1-5-21-0-0-0-1000\\SOFTWARE\\Kelmar Verozaru\\Vostrel\\URLTracker";
    using fixtures::FileData;
    using fixtures::Record;
    auto download = [&](uint64_t thread, uint64_t worker, const std::wstring& url,
                        uint64_t fileObject) {
        return Record(0x2000, REG_SZ, 0, self, thread,
                      fixtures::RegistryData(trackerKey, DownloadTracker::MakeThreadKey(self, thread),
                                             fixtures::Utf16(url))) +
               Record(Lookout::kThreadCreated, 0, worker, self, thread) +
               // The download thread's own write tags nothing.
               Record(1, 0, fileObject, self, thread, FileData(loggertest::DevicePathOf(otherCopy))) +
               Record(1, 0, fileObject + 1, self, worker, FileData(loggertest::DevicePathOf(cacheCopy)));
    };
    const std::vector<ReplayBatch> batches = {
        // This program's start, as the driver would report it, makes it the
        // browser (the monitor knows the browser by its path).
        {5, Record(0x200, 0, self, 4, 1) +
                download(7001, 7002, L"http://downloads.example/tools/Setup.exe", 0xD1)},
        {4, download(7003, 7004, L"http://mirror.example/Setup.exe", 0xD3)},
    };
    loggertest::ReplayedEngine replayed(dir, batches, L"DownloadRoad");
    ASSERT_TRUE(replayed.started);
    LoadPointEngine& engine = replayed.engine;
    DataCollector& collector = replayed.collector;
    // This program stands for the browser.
    wchar_t selfPath[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, selfPath, MAX_PATH), 0u);
    engine.GetProcessMonitor().Init(&replayed.settings, selfPath, {});

    EXPECT_GE(collector.Poll(), 1);
    EXPECT_EQ(engine.ProcessQueue(), 5);
    ASSERT_EQ(engine.GetProcessMonitor().IsBrowserProcess(self), 1);
    const std::wstring browserUser = engine.GetProcessMonitor().GetProcessUser(self);
    std::wstring url, user, time;
    ASSERT_EQ(VostrelUtil::GetVostrelTrackerData(cacheCopy, &url, &user, &time), 1);
    EXPECT_EQ(url, L"http://downloads.example/tools/Setup.exe");
    EXPECT_EQ(user, browserUser);
    EXPECT_EQ(VostrelUtil::GetVostrelTrackerData(otherCopy, &url, nullptr, nullptr), 0);

    EXPECT_GE(collector.Poll(), 1);
    EXPECT_EQ(engine.ProcessQueue(), 4);
    ASSERT_EQ(VostrelUtil::GetVostrelTrackerData(cacheCopy, &url, &user, &time), 1);
    EXPECT_EQ(url, L"http://mirror.example/Setup.exe");
    const std::string bytes = testsupport::ReadFileBytes(cacheCopy + L":Vostrel.URL");
    EXPECT_EQ(bytes.size(), (url.size() + 1 + user.size() + 1 + time.size()) * 2);
    collector.Disconnect();
}
