// A value as it stood at the record being handled: what the records handled
// so far say, else unknown while a change of it waits, else the registry.

#include <gtest/gtest.h>

#include <string>

#include "engine/RecordedValues.h"

namespace {

const std::wstring kService = L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\Svc";

std::wstring Describe(const ValueState& value) {
    switch (value.state) {
        case ValueState::ABSENT:
            return L"absent";
        case ValueState::PRESENT:
            return L"present " + std::to_wstring(value.type) + L" " + value.text;
        default:
            return L"unknown";
    }
}

}  // namespace

TEST(ValueAtRecord, RecordsSayFirstAWaitingChangeHidesTheRegistryNowAndOnlyThenItIsRead) {
    const ValueState now = ValueState::Present(REG_DWORD, L"2", true);
    struct Case {
        const char* what;
        ValueState noted;
        std::size_t waiting;
        const wchar_t* expected;
        bool reads;
    };
    const Case cases[] = {
        {"a handled record says it", ValueState::Present(REG_DWORD, L"3", true), 1, L"present 4 3",
         false},
        {"a handled record deleted it", ValueState::Absent(), 0, L"absent", false},
        {"its change still waits: the registry shows a later state", ValueState(), 2, L"unknown",
         false},
        {"exactly one change of it waits", ValueState(), 1, L"unknown", false},
        {"nothing said and nothing waits: as the registry holds it", ValueState(), 0,
         L"present 4 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool read = false;
        const ValueState at = ValueAtRecord(c.noted, c.waiting, [&] {
            read = true;
            return now;
        });
        EXPECT_EQ(Describe(at), c.expected);
        EXPECT_EQ(read, c.reads);
    }
}

TEST(RecordedValues, HandledRecordsSayWhatTheyChangedUntilForgotten) {
    RecordedValues noted;
    EXPECT_EQ(Describe(noted.Find(kService, L"Start")), L"unknown");
    noted.NoteSet(kService, L"Start", ValueState::Present(REG_DWORD, L"3", true));
    noted.NoteSet(kService, L"START", ValueState::Present(REG_DWORD, L"2", true));
    noted.NoteSet(kService, L"ImagePath", ValueState::Present(REG_SZ, L"C:\\a.exe\0tail", true));
    noted.NoteSet(kService + L"\\Parameters", L"ServiceDll",
                  ValueState::Present(REG_SZ, L"C:\\a.dll", true));
    EXPECT_EQ(Describe(noted.Find(kService, L"start")), L"present 4 2");
    // Texts end at their first NUL, as the rows keep them.
    EXPECT_EQ(Describe(noted.Find(kService, L"ImagePath")), L"present 1 C:\\a.exe");
    EXPECT_EQ(Describe(noted.Find(kService, L"Type")), L"unknown");
    noted.NoteDeletedValue(kService, L"ImagePath");
    EXPECT_EQ(Describe(noted.Find(kService, L"ImagePath")), L"absent");

    // A deleted key takes its values and those below it; a value set since
    // is what the records say.
    noted.NoteDeletedKey(kService);
    EXPECT_EQ(Describe(noted.Find(kService, L"Start")), L"absent");
    EXPECT_EQ(Describe(noted.Find(kService, L"Type")), L"absent");
    EXPECT_EQ(Describe(noted.Find(kService + L"\\Parameters", L"ServiceDll")), L"absent");
    noted.NoteSet(kService, L"Type", ValueState::Present(REG_DWORD, L"16", true));
    EXPECT_EQ(Describe(noted.Find(kService, L"Type")), L"present 4 16");
    EXPECT_EQ(Describe(noted.Find(kService + L"Other", L"Type")), L"unknown");

    const std::vector<std::wstring> keys = noted.NotedKeysAtOrAbove(kService + L"\\Parameters");
    ASSERT_EQ(keys.size(), 1u);
    noted.Forget(keys[0]);
    EXPECT_TRUE(noted.Empty());
    EXPECT_EQ(Describe(noted.Find(kService, L"Type")), L"unknown");
}
