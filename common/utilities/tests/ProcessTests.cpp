// Starting programs through the shell and directly, against a small child program.
#include "TRVUtilities/Process.h"

#include "TRVUtilities/Handles.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace TRVUtilities;

namespace {

std::wstring ChildPath() {
    return testsupport::ProgramDir() + L"\\utilities_helper_Child.exe";
}

// The byte sequence the child writes for "emit N".
char PatternByte(size_t i) {
    return static_cast<char>('a' + (i * 7 + i / 251) % 26);
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs the child with its standard output on a pipe and returns everything it wrote.
std::string CaptureOutput(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    UniqueHandle readEnd, writeEnd;
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0)) return "<no pipe>";
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    if (!RunProcess(ChildPath(), L"child " + arguments, writeEnd.get(), nullptr, nullptr, 0))
        return "<not started: error " + std::to_string(GetLastError()) + ">";
    // Our copy of the write end must go, or the read below never sees the end.
    writeEnd.reset();
    std::string data;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd.get(), buf, sizeof(buf), &got, nullptr) && got > 0)
        data.append(buf, got);
    return data;
}

struct WaitForm {
    const char* name;
    // Starts the child with the given arguments and waits; returns the call's result.
    std::function<int(const std::wstring& args, DWORD* code)> run;
};

const WaitForm kWaitForms[] = {
    {"shell shown",
     [](const std::wstring& a, DWORD* c) { return RunProgramAndWait(ChildPath(), a, 1, c); }},
    {"shell hidden",
     [](const std::wstring& a, DWORD* c) { return RunProgramAndWait(ChildPath(), a, 0, c); }},
    {"direct shown", [](const std::wstring& a,
                        DWORD* c) { return RunProcessAndWait(ChildPath(), L"child " + a, 1, c); }},
    {"direct hidden", [](const std::wstring& a,
                         DWORD* c) { return RunProcessAndWait(ChildPath(), L"child " + a, 0, c); }},
    {"direct three-argument form",
     [](const std::wstring& a, DWORD* c) {
         return RunProcessAndWait(ChildPath(), L"child " + a, c);
     }},
    {"direct, program taken from the command line",
     [](const std::wstring& a, DWORD* c) {
         return RunProcessAndWait(L"", L"utilities_helper_Child.exe " + a, 0, c);
     }},
};

}  // namespace

TEST(ProcessLaunch, WaitingFormsReturnTheExitCode) {
    for (const WaitForm& form : kWaitForms) {
        SCOPED_TRACE(form.name);
        DWORD code = 12345;
        EXPECT_EQ(1, form.run(L"exit 3", &code) != 0 ? 1 : 0);
        EXPECT_EQ(3u, code);
    }
}

TEST(ProcessLaunch, WaitingFormsWaitAlsoWithoutAnExitCodeVariable) {
    testsupport::TempDir dir;
    int n = 0;
    for (const WaitForm& form : kWaitForms) {
        SCOPED_TRACE(form.name);
        std::wstring marker = dir / (L"done" + std::to_wstring(n++));
        EXPECT_NE(0, form.run(L"touch \"" + marker + L"\" exit 3", nullptr));
        // The child creates the file only just before it ends.
        EXPECT_TRUE(Exists(marker));
    }
}

TEST(ProcessLaunch, OutputThroughAPipeArrivesWhole) {
    const size_t size = 300 * 1024;  // several times a pipe's buffer
    std::string data = CaptureOutput(L"emit " + std::to_wstring(size));
    ASSERT_EQ(size, data.size()) << data.substr(0, 64);
    size_t firstBad = size;
    for (size_t i = 0; i < size && firstBad == size; ++i)
        if (data[i] != PatternByte(i)) firstBad = i;
    EXPECT_EQ(size, firstBad) << "first wrong byte at " << firstBad;
}

// Handles reach the child only when a standard handle was given.
TEST(ProcessLaunch, StandardHandlesTurnInheritanceOn) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    UniqueHandle event(CreateEventW(&sa, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    wchar_t hex[32];
    swprintf(hex, 32, L"%llx",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(event.get())));
    const std::wstring args = std::wstring(L"setevent ") + hex;

    DWORD code = 1;
    ASSERT_NE(0, RunProcessAndWait(ChildPath(), L"child " + args, 0, &code));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.get(), 0)) << "inherited without handles";

    CaptureOutput(args);  // returns once the child has ended
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.get(), 0)) << "not inherited";
}

TEST(ProcessLaunch, MissingProgramFailsQuietlyAndKeepsTheExitCode) {
    testsupport::TempDir dir;
    const std::wstring missing = dir / L"no-such-program.exe";
    DWORD code = 777;
    // The shell forms must not stop at an error dialog: SEE_MASK_FLAG_NO_UI.
    EXPECT_EQ(0, RunProgram(missing, L"", 1));
    EXPECT_EQ(0, RunProgramAndWait(missing, L"", 1, &code));
    EXPECT_EQ(0, RunProcessAndWait(missing, L"x", 1, &code));
    EXPECT_EQ(0, RunProcessAndWait(L"", missing, &code));
    EXPECT_EQ(0, StartProcess(missing, L"", 0));
    EXPECT_EQ(0, RunProcess(missing, L"", nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(777u, code);
}

TEST(ProcessLaunch, NonWaitingFormsStartTheProgram) {
    struct Case {
        const char* name;
        std::function<int(const std::wstring& args)> start;
    } cases[] = {
        {"shell", [](const std::wstring& a) { return RunProgram(ChildPath(), a, 0); }},
        {"direct, searched by name",
         [](const std::wstring& a) {
             return StartProcess(L"", L"utilities_helper_Child.exe " + a, 0);
         }},
        {"direct with handles",
         [](const std::wstring& a) {
             return RunProcess(ChildPath(), L"child " + a, nullptr, nullptr, nullptr, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring name = testsupport::UniqueName(L"VostrelChildEvent");
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
        ASSERT_TRUE(event);
        EXPECT_EQ(1, c.start(L"signal " + name) != 0 ? 1 : 0);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.get(), 60000));
    }
}
