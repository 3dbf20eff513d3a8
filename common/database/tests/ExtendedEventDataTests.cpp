// The ExtendedEvent record and the setters of the load-point details.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "VostrelDatabase/ExtendedEventData.h"

namespace {

struct SetterCase {
    const char* name;
    std::function<void(LoadPointExtEventData&)> fill;
    int kind;
    const wchar_t* param1;
    const wchar_t* param4;
    const wchar_t* param5;
};

// Every record starts with "before" in PARAM_1 and PARAM_5, so a setter that
// must leave them alone shows it.
const SetterCase kSetterCases[] = {
    {"created", [](auto& r) { r.SetCreatedValues(L"c.exe", L"Shown"); }, 1, L"Shown", L"c.exe",
     L"before"},
    {"created without name", [](auto& r) { r.SetCreatedValues(L"c.exe", L""); }, 1, L"before",
     L"c.exe", L"before"},
    {"changed", [](auto& r) { r.SetChangedValues(L"new", L"old", L"Shown"); }, 2, L"Shown", L"new",
     L"old"},
    {"changed without name", [](auto& r) { r.SetChangedValues(L"new", L"old", L""); }, 2, L"before",
     L"new", L"old"},
    {"display name", [](auto& r) { r.SetDisplayNameChangedValues(L"New", L"Old"); }, 3, L"New",
     L"New", L"Old"},
    {"display name emptied", [](auto& r) { r.SetDisplayNameChangedValues(L"", L"Old"); }, 3,
     L"before", L"", L"Old"},
    {"deleted", [](auto& r) { r.SetDeletedValues(L"gone", L"Shown"); }, 4, L"Shown", L"gone",
     L"before"},
    {"quarantined", [](auto& r) { r.SetQuarantinedValues(0, L"q", L"Shown"); }, 5, L"Shown", L"q",
     L"before"},
    {"quarantined flagged", [](auto& r) { r.SetQuarantinedValues(7, L"q", L""); }, 6, L"before",
     L"q", L"before"},
    {"restored", [](auto& r) { r.SetRestoredValues(0, L"r", L"Shown"); }, 7, L"Shown", L"r",
     L"before"},
    {"restored flagged", [](auto& r) { r.SetRestoredValues(1, L"r", L"Shown"); }, 8, L"Shown", L"r",
     L"before"},
};

}  // namespace

TEST(LoadPointExtEventData, KindSettersFillTheirParameters) {
    for (const SetterCase& c : kSetterCases) {
        SCOPED_TRACE(c.name);
        LoadPointExtEventData record;
        record.SetParam1(L"before");
        record.SetParam5(L"before");
        record.SetParam0(31);
        record.SetParam2(L"scope");
        c.fill(record);
        EXPECT_EQ(record.GetExEventType(), c.kind);
        EXPECT_EQ(record.GetParam1(), c.param1);
        EXPECT_EQ(record.GetParam4(), c.param4);
        EXPECT_EQ(record.GetParam5(), c.param5);
        // The kind setters never touch the load point's own values.
        EXPECT_EQ(record.GetParam0AsInt(), 31);
        EXPECT_EQ(record.GetParam2(), L"scope");
        EXPECT_EQ(record.GetParam(3), L"");
    }
}

TEST(LoadPointExtEventData, DisplayNameOfAKindSetterWinsInEitherOrder) {
    LoadPointExtEventData kindFirst;
    kindFirst.SetCreatedValues(L"cmd", L"Display");
    kindFirst.SetLoadPointValues(12, L"entry", L"S-1-5-18");

    LoadPointExtEventData valuesFirst;
    valuesFirst.SetLoadPointValues(12, L"entry", L"S-1-5-18");
    valuesFirst.SetCreatedValues(L"cmd", L"Display");

    for (const LoadPointExtEventData* record : {&kindFirst, &valuesFirst}) {
        EXPECT_EQ(record->GetParam(0), L"12");
        EXPECT_EQ(record->GetParam1(), L"Display");
        EXPECT_EQ(record->GetParam2(), L"S-1-5-18");
        EXPECT_EQ(record->GetParam4(), L"cmd");
    }

    // Without a display name the entry name given to SetLoadPointValues stays.
    LoadPointExtEventData unnamed;
    unnamed.SetLoadPointValues(-3, L"entry", L"");
    unnamed.SetDeletedValues(L"cmd", L"");
    EXPECT_EQ(unnamed.GetParam(0), L"-3");
    EXPECT_EQ(unnamed.GetParam1(), L"entry");
    EXPECT_EQ(unnamed.GetExEventType(), 4);
}

TEST(ExtendedEventData, ParameterIndexesOutsideTheSixChangeNothing) {
    ExtendedEventData record;
    EXPECT_EQ(record.GetExEventType(), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(record.SetParam(i, L"p" + std::to_wstring(i)), 1);
    for (int bad : {6, -1, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(record.SetParam(bad, L"x"), 0);
        EXPECT_EQ(record.GetParam(bad), L"");
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(record.GetParam(i), L"p" + std::to_wstring(i));
    EXPECT_EQ(record.SetExEventType(5), 5);
    EXPECT_EQ(record.GetExEventType(), 5);
}

TEST(ExtendedEventData, NumericParametersReadAsDecimal) {
    struct Case {
        const wchar_t* text;
        int expected;
    };
    const Case cases[] = {
        {L"42", 42},
        {L"  -17", -17},
        {L"+8", 8},
        {L"12abc", 12},
        {L"abc", 0},
        {L"", 0},
        {L"99999999999", INT_MAX},
        {L"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        ExtendedEventData record;
        record.SetParam(0, c.text);
        record.SetParam(3, c.text);
        EXPECT_EQ(record.GetParam0AsInt(), c.expected);
        EXPECT_EQ(record.GetParam3AsInt(), c.expected);
    }
    ExtendedEventData record;
    record.SetParam0(INT_MIN);
    record.SetParam3(-250);
    EXPECT_EQ(record.GetParam(0), L"-2147483648");
    EXPECT_EQ(record.GetParam3AsInt(), -250);
}
