// The collector over its three ports: the in-memory port and the stand-in
// driver's pipe give the same entries; the real port fails cleanly where
// the platform has no filter manager.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "LoggerTestUtil.h"
#include "port/RecordCollector.h"

namespace {

// Polls until `batches` exchanges brought records or nothing more comes.
std::vector<std::wstring> Drain(DataCollector& collector, size_t batches) {
    std::vector<std::wstring> lines;
    size_t got = 0;
    for (int round = 0; round < 50 && got < batches; ++round) {
        int result = collector.Poll();
        if (result < 0) break;
        if (result > 0) ++got;
    }
    while (SystemLogEntry* entry = collector.Pop())
        lines.push_back(fixtures::DescribeEntry(*entry));
    return lines;
}

std::vector<std::wstring> ThroughMemory(const std::vector<ReplayBatch>& batches,
                                        TRVUtilities::TRVLog* log = nullptr) {
    fixtures::FixedPathTranslator paths;
    DataCollector collector(&paths);
    collector.SetLog(log);
    auto port = std::make_unique<MemoryDriverPort>();
    for (const ReplayBatch& b : batches) port->AddBatch(b.count, b.bytes);
    collector.SetPort(std::move(port));
    EXPECT_EQ(collector.Connect(), 1);
    return Drain(collector, batches.size());
}

}  // namespace

TEST(RecordCollector, StandInPipeAndMemoryPortYieldTheSameEntries) {
    testsupport::TempDir dir;
    std::vector<ReplayBatch> batches = fixtures::MainRoadBatches();
    std::vector<std::wstring> memory = ThroughMemory(batches);
    EXPECT_EQ(memory, fixtures::MainRoadExpected());

    loggertest::StandIn standIn(dir, batches);
    ASSERT_TRUE(standIn.Started());
    std::vector<std::wstring> piped;
    {
        fixtures::FixedPathTranslator paths;
        DataCollector collector(&paths);
        collector.SetPort(std::make_unique<PipeDriverPort>(standIn.pipe));
        ASSERT_EQ(collector.Connect(), 1);
        piped = Drain(collector, batches.size());
        // Once the recording is used up the stand-in answers with empty batches.
        EXPECT_EQ(collector.Poll(), 0);
        EXPECT_EQ(collector.Disconnect(), 1);
        EXPECT_EQ(collector.Disconnect(), 0);
    }
    EXPECT_EQ(piped, memory);
    EXPECT_EQ(standIn.WaitExit(20000), 0);
    EXPECT_EQ(standIn.Report(), "exchanges=4 batches=3\n");
}

TEST(RecordCollector, MalformedBatchesThroughThePipeAreLoggedAndSkipped) {
    testsupport::TempDir dir;
    std::vector<ReplayBatch> batches = fixtures::MalformedBatches();
    loggertest::StandIn standIn(dir, batches);
    ASSERT_TRUE(standIn.Started());
    TRVUtilities::TRVLog log;
    ASSERT_EQ(log.Open(dir / L"collector.txt", 1), 1);
    fixtures::FixedPathTranslator paths;
    DataCollector collector(&paths);
    collector.SetLog(&log);
    collector.SetPort(std::make_unique<PipeDriverPort>(standIn.pipe));
    ASSERT_EQ(collector.Connect(), 1);
    EXPECT_EQ(Drain(collector, batches.size()), fixtures::MalformedExpected());
    EXPECT_EQ(collector.GetFaultCount(), 9u);
    collector.Disconnect();
    log.Close();
    std::string bytes = testsupport::ReadFileBytes(dir / L"collector.txt");
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    size_t lines = 0;
    for (size_t at = text.find(L"ERROR(Poll): "); at != std::wstring::npos;
         at = text.find(L"ERROR(Poll): ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 9u);
}

TEST(RecordCollector, PopOwnsTheCurrentEntryUntilTheNextPop) {
    fixtures::FixedPathTranslator paths;
    DataCollector collector(&paths);
    EXPECT_EQ(collector.Pop(), nullptr);
    std::string bytes = fixtures::Record(0x800, 0, 1, 2, 3) + fixtures::Record(0x1000, 0, 4, 5, 6);
    auto port = std::make_unique<MemoryDriverPort>();
    port->AddBatch(2, bytes);
    collector.SetPort(std::move(port));
    EXPECT_EQ(collector.Poll(), -1);  // not connected yet
    ASSERT_EQ(collector.Connect(), 1);
    EXPECT_EQ(collector.Poll(), 2);
    EXPECT_EQ(collector.Poll(), 0);  // an empty batch
    EXPECT_EQ(collector.GetQueueLength(), 2u);
    SystemLogEntry* first = collector.Pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<ThreadEntry*>(first)->GetSubjectThreadId(), 1u);
    SystemLogEntry* second = collector.Pop();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(static_cast<ThreadEntry*>(second)->GetState(), THREAD_EXITED);
    EXPECT_EQ(collector.Pop(), nullptr);
}

TEST(RecordCollector, RealPortFailsToConnectAndIsNeverSentTo) {
    // The platform's filter manager answers "not implemented" here, and its
    // send call would end the process: the collector must not reach it.
    DataCollector collector;
    collector.SetPort(std::make_unique<FilterDriverPort>());
    EXPECT_EQ(collector.Connect(), 0);
    EXPECT_FALSE(collector.IsConnected());
    EXPECT_EQ(collector.Poll(), -1);
    EXPECT_EQ(collector.Disconnect(), 0);

    FilterDriverPort port;
    uint32_t count = 7;
    uint32_t valid = 7;
    uint8_t buffer[16];
    EXPECT_TRUE(FAILED(port.Exchange(count, buffer, sizeof(buffer), valid)));
    EXPECT_EQ(count, 7u);

    DataCollector without;
    EXPECT_EQ(without.Connect(), 0);
    EXPECT_EQ(without.Poll(), -1);
}

TEST(RecordCollector, PipePortRefusesNamesOutsideThePipeNamespaceAndAbsentServers) {
    struct Case {
        std::wstring name;
        bool valid;
    } cases[] = {
        {L"VostrelLookoutStandIn", true}, {L"", false}, {L"..\\C:\\x", false}, {L"a/b", false},
        {std::wstring(201, L'a'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidStandInPipeName(c.name), c.valid) << c.name.size();
        std::unique_ptr<DriverPort> port = CreateDriverPort(c.name);
        if (c.name.empty()) {
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(port->GetName(), L"VostrelLookoutPort");
        } else {
            EXPECT_EQ(port != nullptr, c.valid);
        }
    }
    PipeDriverPort absent(testsupport::UniqueName(L"NoStandInHere"));
    EXPECT_TRUE(FAILED(absent.Connect()));
    EXPECT_FALSE(absent.IsConnected());
}

TEST(RecordCollector, StandInPipeAdmitsOnlySystemAndAdministrators) {
    testsupport::TempDir dir;
    loggertest::StandIn standIn(dir, {});
    ASSERT_TRUE(standIn.Started());
    std::wstring path = L"\\\\.\\pipe\\" + standIn.pipe;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    TRVUtilities::UniqueFile pipe(::CreateFileW(path.c_str(),
                                                READ_CONTROL | GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(pipe.valid());
    ASSERT_EQ(::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    TRVUtilities::UniqueLocalMem descriptorMemory(descriptor);
    ASSERT_NE(dacl, nullptr);
    std::vector<std::wstring> sids;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        LPWSTR text = nullptr;
        ASSERT_TRUE(::ConvertSidToStringSidW(&allowed->SidStart, &text));
        sids.push_back(text);
        ::LocalFree(text);
    }
    EXPECT_EQ(sids, (std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}));

    // A second server cannot take the name while the stand-in holds it.
    TRVUtilities::UniqueFile second(
        ::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_MESSAGE, 2, 64, 64, 0, nullptr));
    EXPECT_FALSE(second.valid());
}
