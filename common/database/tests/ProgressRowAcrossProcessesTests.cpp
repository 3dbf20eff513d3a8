// The progress row read by one process while another rewrites it.

#include <set>

#include "DatabaseTesting.h"
#include "TRVUtilities/Handles.h"
#include "helpers/ProgressRowText.h"

using namespace dbtest;
using TRVUtilities::UniqueHandle;

class ProgressRowAcrossProcesses : public DatabaseTest {};

TEST_F(ProgressRowAcrossProcesses, AReaderNeverSeesAMixedRow) {
    const std::wstring path = File(L"Vostrel.data");
    {
        VostrelDatabase create(Settings(), L"create.txt");
        ASSERT_EQ(create.OpenDatabase(path, 0), 1);
    }
    const std::wstring readyName = testsupport::UniqueName(L"progress-ready");
    const std::wstring stopName = testsupport::UniqueName(L"progress-stop");
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, stopName.c_str()));
    ASSERT_TRUE(ready && stop);

    std::wstring command = L"\"" + testsupport::ProgramDir() +
                           L"\\database_helper_progress_writer.exe\" \"" + path + L"\" " +
                           readyName + L" " + stopName;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    UniqueHandle writer(pi.hProcess);
    UniqueHandle writerThread(pi.hThread);
    // Whatever happens below, the writer is told to stop and waited for.
    struct StopWriter {
        HANDLE stop, writer;
        ~StopWriter() {
            SetEvent(stop);
            WaitForSingleObject(writer, 60000);
        }
    } stopWriter{stop.get(), writer.get()};

    HANDLE started[] = {ready.get(), writer.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, started, FALSE, 60000), WAIT_OBJECT_0)
        << "the writer ended or hung before its first update";

    VostrelDatabase reader(Settings(), L"reader.txt");
    ASSERT_EQ(reader.OpenDatabase(path, 1), 1);
    std::set<int> seen;
    int reads = 0;
    while (seen.size() < 12 && WaitForSingleObject(writer.get(), 0) == WAIT_TIMEOUT) {
        VRStateResultTable row;
        ASSERT_EQ(reader.FindVRStateEntry(1, row), 1);
        ASSERT_EQ(row.GetRowCount(), 1u);
        const int counter = row.GetStateType(0);
        const ProgressRowText expected(counter);
        ASSERT_EQ(row.GetValue1(0), expected.value1) << "read " << reads;
        ASSERT_EQ(row.GetValue2(0), expected.value2) << "read " << reads;
        ASSERT_TRUE(row.GetValue3(0) == expected.value3) << "read " << reads << " of " << counter;
        seen.insert(counter);
        ++reads;
    }
    EXPECT_GE(seen.size(), 12u) << "the writer ended early";

    SetEvent(stop.get());
    ASSERT_EQ(WaitForSingleObject(writer.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(writer.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Log(L"reader.txt").find(L"ERROR("), std::wstring::npos);
}
