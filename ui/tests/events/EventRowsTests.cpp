#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/EventRows.h"
#include "views/LoadPointLabels.h"

namespace {

ExtendedEventData Event(int kind, const std::wstring& type, const std::wstring& name, const std::wstring& user,
                        const std::wstring& value = L"", const std::wstring& old = L"") {
    ExtendedEventData data;
    data.SetExEventType(kind);
    data.SetParam(0, type);
    data.SetParam(1, name);
    data.SetParam(2, user);
    data.SetParam(3, L"7");
    data.SetParam(4, value);
    data.SetParam(5, old);
    return data;
}

ReportRecord* Row(ReportModel& model, const std::wstring& key) {
    ReportRecord* record = model.AddRecord();
    record->Cell(kEventColumnTime)->SetText(key);
    record->Cell(kEventColumnTime)->SetCaption(L"2026-12-14 10:11:12");
    return record;
}

}  // namespace

TEST(EventRows, OnlyLoadPointChangesOfTheHistoryGiveRows) {
    std::vector<int> shown;
    for (int type = -1; type <= 17; ++type)
        if (IsHistoryEventType(type)) shown.push_back(type);
    EXPECT_FALSE(IsHistoryEventType(99));
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 10, 11, 12, 13}));
}

TEST(EventRows, KindTextsAndInfoTextsByExtendedKind) {
    const std::wstring ccs = L"ControlSet001";
    LocationTextCache locations(ccs);
    // The list shows the kind of change alone: the words every kind text
    // shares would fill a narrow column and hide what differs.
    struct Case {
        int kind;
        const wchar_t* text;
        const wchar_t* caption;
    } cases[] = {
        {1, L"自動実行セッティング作成済", L"作成済"},
        {2, L"自動実行セッティング変更済", L"変更済"},
        {3, L"自動実行セッティング 表示名変更済", L"表示名変更済"},
        {4, L"自動実行セッティング削除済", L"削除済"},
        {5, L"自動実行セッティング検疫済", L"検疫済"},
        {6, L"自動実行セッティング検疫済", L"検疫済"},
        {7, L"自動実行セッティング リストア済", L"リストア済"},
        {8, L"自動実行セッティング リストア済", L"リストア済"},
        {0, L"", L""},
        {9, L"", L""},
        {-1, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(GetEventKindText(c.kind), c.text);
        EXPECT_EQ(GetEventKindCaption(c.kind), c.caption);
        const bool described = c.kind >= 1 && c.kind <= 8;
        EXPECT_EQ(IsDescribedEventKind(c.kind), described);
        // The location label of PARAM_0 with PARAM_2, the name in brackets.
        EXPECT_EQ(GetEventInfoText(Event(c.kind, L"1", L"Updater", L""), locations),
                  described ? L"[全ユーザー] 実行 (Updater)" : L"");
        EXPECT_EQ(GetEventInfoText(Event(c.kind, L"1", L"", L""), locations), described ? L"[全ユーザー] 実行" : L"");
    }
    // The qualifier reaches the label as the list's location column has it.
    EXPECT_EQ(GetEventInfoText(Event(2, L"12", L"Svc", L"ControlSet002"), locations),
              GetLoadPointLocationText(12, L"ControlSet002", ccs) + L" (Svc)");
}

TEST(EventRows, TheComparatorOrdersByKeyAndGivesZeroForEqualKeys) {
    ReportModel model;
    for (int i = 0; i < kEventColumnCount; ++i) model.AddColumn(ReportColumn{});
    ReportRecord* nine = Row(model, L"9");
    ReportRecord* ten = Row(model, L"10");
    ReportRecord* otherTen = Row(model, L"10");
    struct Case {
        const char* name;
        const ReportRecord* a;
        const ReportRecord* b;
        bool ascending;
        int expected;
    } cases[] = {
        // Numbers, not texts: "10" after "9".
        {"lower first ascending", nine, ten, true, -1},
        {"higher after ascending", ten, nine, true, 1},
        {"higher first descending", ten, nine, false, -1},
        {"lower after descending", nine, ten, false, 1},
        {"equal keys", ten, otherTen, true, 0},
        {"equal keys descending", otherTen, ten, false, 0},
        {"a row against itself", ten, ten, true, 0},
        {"a row against itself descending", nine, nine, false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareEventRows(*c.a, *c.b, c.ascending), c.expected) << c.name;
    EXPECT_EQ(EventRowKey(*ten), 10);
}

TEST(EventRows, ATimeTextSplitsIntoDateAndTimeOnlyAtExactlyOneBlank) {
    struct Case {
        const wchar_t* text;
        bool split;
        const wchar_t* date;
        const wchar_t* time;
    } cases[] = {
        {L"2026-12-14 10:11:12", true, L"2026-12-14", L"10:11:12"},
        {L"2026-12-14  10:11:12", false, L"old date", L"old time"},
        {L"2026-12-14 10:11:12 x", false, L"old date", L"old time"},
        {L"2026-12-14T10:11:12", false, L"old date", L"old time"},
        {L"", false, L"old date", L"old time"},
        {L" ", true, L"", L""},
    };
    for (const Case& c : cases) {
        std::wstring date = L"old date", time = L"old time";
        EXPECT_EQ(SplitEventTime(c.text, date, time), c.split) << c.text;
        EXPECT_EQ(date, c.date) << c.text;
        EXPECT_EQ(time, c.time) << c.text;
    }
}

TEST(EventRows, TheDetailValuesFollowTheKind) {
    const std::wstring ccs = L"ControlSet001";
    const std::wstring type = L"エントリー タイプ:", name = L"エントリー ネーム:", value = L"値:",
                       newValue = L"新しい値:", oldValue = L"旧の値:", source = L"イベント発生元（者）:";
    const std::wstring location = L"[全ユーザー] 実行";
    const std::wstring program = L"C:\\Tools\\setup.exe";
    using Rows = EventValueRows;
    struct Case {
        const char* name;
        int kind;
        const std::wstring* source;
        Rows expected;
    } cases[] = {
        {"created: value", 1, &program,
         Rows{{type, location}, {name, L"Entry"}, {value, L"new"}, {source, program}}},
        {"changed: new and old", 2, &program,
         Rows{{type, location}, {name, L"Entry"}, {newValue, L"new"}, {oldValue, L"old"}, {source, program}}},
        {"display name changed: new and old", 3, &program,
         Rows{{type, location}, {name, L"Entry"}, {newValue, L"new"}, {oldValue, L"old"}, {source, program}}},
        {"deleted: value", 4, &program, Rows{{type, location}, {name, L"Entry"}, {value, L"new"}, {source, program}}},
        {"quarantined: value", 5, &program,
         Rows{{type, location}, {name, L"Entry"}, {value, L"new"}, {source, program}}},
        {"quarantined, flagged", 6, nullptr, Rows{{type, location}, {name, L"Entry"}, {value, L"new"}}},
        {"restored", 7, nullptr, Rows{{type, location}, {name, L"Entry"}, {value, L"new"}}},
        {"restored, flagged", 8, &program,
         Rows{{type, location}, {name, L"Entry"}, {value, L"new"}, {source, program}}},
        {"process gone: no source row", 2, nullptr,
         Rows{{type, location}, {name, L"Entry"}, {newValue, L"new"}, {oldValue, L"old"}}},
        {"an unknown kind: nothing", 9, &program, Rows{}},
        {"a kind never filled: nothing", 0, &program, Rows{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetEventValueRows(Event(c.kind, L"1", L"Entry", L"", L"new", L"old"), ccs, c.source), c.expected)
            << c.name;
    // An empty name is still a row, with an empty value.
    Rows unnamed = GetEventValueRows(Event(1, L"1", L"", L"", L"v"), ccs, nullptr);
    ASSERT_EQ(unnamed.size(), 3u);
    EXPECT_EQ(unnamed[1], (std::pair<std::wstring, std::wstring>{name, L""}));
}
