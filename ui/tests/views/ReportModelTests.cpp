#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "views/ReportModel.h"

namespace {

// Two columns: group (0) and name (1).
ReportModel TwoColumnModel() {
    ReportModel model;
    model.AddColumn(ReportColumn{L"group"});
    model.AddColumn(ReportColumn{L"name"});
    return model;
}

ReportRecord* Add(ReportModel& model, const wchar_t* group, const wchar_t* name) {
    ReportRecord* record = model.AddRecord();
    record->Cell(0)->SetText(group);
    record->Cell(1)->SetText(name);
    return record;
}

// The display as text: "#caption(count)" for a header, the name cell for a row.
std::vector<std::wstring> Display(const ReportModel& model) {
    std::vector<std::wstring> lines;
    for (const ReportRow& row : model.Rows())
        lines.push_back(row.record ? row.record->Cell(1)->value
                                   : L"#" + row.group->caption + L"(" + std::to_wstring(row.group->count) + L")");
    return lines;
}

using Lines = std::vector<std::wstring>;

}  // namespace

TEST(ReportModel, GroupHeadersFollowTheComparatorsOrder) {
    ReportModel model = TwoColumnModel();
    Add(model, L"beta", L"b2");
    Add(model, L"alpha", L"a1");
    Add(model, L"gamma", L"g1");
    Add(model, L"beta", L"b1");
    model.SetGroupColumn(0);
    model.SetSortColumns({ReportSortColumn{1, true}});

    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"#alpha(1)", L"a1", L"#beta(2)", L"b1", L"b2", L"#gamma(1)", L"g1"}));

    // An owner's comparator orders the groups: here gamma, beta, alpha.
    model.SetComparator([](const ReportRecord& a, const ReportRecord& b) {
        int byGroup = CompareCellText(b.Cell(0)->value, a.Cell(0)->value);
        return byGroup != 0 ? byGroup : CompareCellText(a.Cell(1)->value, b.Cell(1)->value);
    });
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"#gamma(1)", L"g1", L"#beta(2)", L"b1", L"b2", L"#alpha(1)", L"a1"}));

    // Without a group column there are no header rows; descending by name.
    model.SetComparator(nullptr);
    model.SetGroupColumn(-1);
    ASSERT_TRUE(model.ClickSortColumn(1));  // the first sort column flips
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"g1", L"b2", L"b1", L"a1"}));
}

TEST(ReportModel, HiddenRecordsStayInTheModelAndItsCounts) {
    ReportModel model = TwoColumnModel();
    ReportRecord* a = Add(model, L"x", L"a");
    ReportRecord* b = Add(model, L"x", L"b");
    ReportRecord* c = Add(model, L"y", L"c");
    model.SetGroupColumn(0);
    model.SetSortColumns({ReportSortColumn{1, true}});
    b->SetVisible(false);
    c->SetVisible(false);
    model.Populate();

    EXPECT_EQ(Display(model), (Lines{L"#x(1)", L"a"}));
    EXPECT_EQ(model.RecordCount(), 3u);
    EXPECT_EQ(model.VisibleRecordCount(), 1u);
    EXPECT_EQ(model.RowOf(a), 1);
    EXPECT_EQ(model.RowOf(b), -1);

    // Shown again, it is back in its place with its cells untouched.
    c->SetVisible(true);
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"#x(1)", L"a", L"#y(1)", L"c"}));

    // Removing deletes from model and display alike.
    EXPECT_TRUE(model.RemoveRecord(a));
    EXPECT_FALSE(model.RemoveRecord(a));
    EXPECT_EQ(model.RecordCount(), 2u);
    EXPECT_EQ(model.RowOf(c), 2);
    for (const ReportRow& row : model.Rows()) EXPECT_NE(row.record, a);
}

TEST(ReportModel, EqualKeysKeepTheirOrderAndSortColumnsChain) {
    ReportModel model;
    model.AddColumn(ReportColumn{L"a"});
    model.AddColumn(ReportColumn{L"b"});
    model.AddColumn(ReportColumn{L"tag", 100, false});
    // Many equal keys: a comparator answering "less" for equal keys would
    // break the sort; ties stay in the order they were added.
    for (int i = 0; i < 200; ++i) {
        ReportRecord* record = model.AddRecord();
        record->Cell(0)->SetText(i % 2 ? L"Same" : L"same");
        record->Cell(1)->SetText(std::to_wstring(i % 3));
        record->Cell(2)->SetText(std::to_wstring(i));
    }
    model.SetSortColumns({ReportSortColumn{0, true}, ReportSortColumn{1, false}});
    model.Populate();
    ASSERT_EQ(model.Rows().size(), 200u);
    int lastKey = 3;
    int lastTag = -1;
    for (const ReportRow& row : model.Rows()) {
        int key = std::stoi(row.record->Cell(1)->value);
        int tag = std::stoi(row.record->Cell(2)->value);
        ASSERT_LE(key, lastKey);  // second column descending
        if (key == lastKey) {
            ASSERT_GT(tag, lastTag);  // ties keep insertion order
        }
        lastKey = key;
        lastTag = tag;
    }
    // A column that does not sort ignores header clicks.
    EXPECT_FALSE(model.ClickSortColumn(2));
    EXPECT_FALSE(model.ClickSortColumn(7));
    EXPECT_TRUE(model.ClickSortColumn(1));
    ASSERT_EQ(model.SortColumns().size(), 1u);
    EXPECT_EQ(model.FirstSortColumn(), 1);
    EXPECT_TRUE(model.IsAscending(1));
}

TEST(ReportModel, AFilterKeepsTheSortedOrderAndAChangedKeySortsAgainOnRequest) {
    ReportModel model = TwoColumnModel();
    ReportRecord* a = Add(model, L"g", L"a");
    ReportRecord* b = Add(model, L"g", L"b");
    ReportRecord* c = Add(model, L"g", L"c");
    model.SetSortColumns({ReportSortColumn{1, true}});
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"a", L"b", L"c"}));

    // The owner renames a record: the order holds until it says so.
    a->Cell(1)->SetText(L"z");
    b->SetVisible(false);
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"z", L"c"}));
    model.InvalidateOrder();
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"c", L"z"}));

    // New records, removals and new sort settings sort by themselves.
    b->SetVisible(true);
    Add(model, L"g", L"d");
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"b", L"c", L"d", L"z"}));
    model.RemoveRecord(c);
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"b", L"d", L"z"}));
    model.ClickSortColumn(1);
    model.Populate();
    EXPECT_EQ(Display(model), (Lines{L"z", L"d", L"b"}));
}

TEST(ReportModel, SortKeysLeadTheComparatorWithoutChangingItsOrder) {
    // Cells: rank (0), name (1), tie-break (2). The comparator: rank
    // descending, name ascending case-insensitively, then the tie-break.
    const wchar_t* rows[][3] = {{L"1", L"b", L"2"}, {L"2", L"a", L"1"}, {L"1", L"B", L"1"}, {L"3", L"c", L"1"},
                                {L"2", L"A", L"0"}, {L"1", L"a", L"9"}, {L"3", L"", L"5"}, {L"2", L"a", L"1"}};
    bool keyed = false;
    auto comparator = [&](const ReportRecord& a, const ReportRecord& b) {
        int ra = std::stoi(a.Cell(0)->value);
        int rb = std::stoi(b.Cell(0)->value);
        int byName = CompareCellText(a.Cell(1)->value, b.Cell(1)->value);
        // With keys, only records the keys cannot tell apart come here.
        if (keyed) {
            EXPECT_TRUE(ra == rb && byName == 0);
        }
        if (ra != rb) return rb - ra;
        if (byName != 0) return byName;
        return CompareCellText(a.Cell(2)->value, b.Cell(2)->value);
    };
    auto order = [&](bool withKeys) {
        ReportModel model;
        for (int c = 0; c < 3; ++c) model.AddColumn(ReportColumn{L"c"});
        for (const auto& row : rows) {
            ReportRecord* record = model.AddRecord();
            for (int c = 0; c < 3; ++c) record->Cell(c)->SetText(row[c]);
        }
        keyed = withKeys;
        if (withKeys) {
            model.SetComparator(comparator, [](const ReportRecord& record) {
                ReportSortKey key;
                key.rank = -std::stoi(record.Cell(0)->value);
                key.text[0] = &record.Cell(1)->value;
                return key;
            });
        } else {
            model.SetComparator(comparator);
        }
        model.Populate();
        std::vector<std::wstring> lines;
        for (const ReportRow& row : model.Rows())
            lines.push_back(row.record->Cell(0)->value + row.record->Cell(1)->value + row.record->Cell(2)->value);
        return lines;
    };
    Lines plain = order(false);
    EXPECT_EQ(plain, (Lines{L"35", L"3c1", L"2A0", L"2a1", L"2a1", L"1a9", L"1B1", L"1b2"}));
    EXPECT_EQ(order(true), plain);
}

TEST(ReportModel, ARecordOfAnotherModelHasNoRowHere) {
    ReportModel one = TwoColumnModel();
    ReportModel other = TwoColumnModel();
    ReportRecord* mine = Add(one, L"g", L"a");
    ReportRecord* theirs = Add(other, L"g", L"b");
    one.Populate();
    other.Populate();
    EXPECT_EQ(one.RowOf(mine), 0);
    EXPECT_EQ(one.RowOf(theirs), -1);
    EXPECT_EQ(one.RowOf(nullptr), -1);
}

TEST(ReportModel, KeyedSortKeepsTiesInTheOrderTheyWereAdded) {
    // Keys and comparator see only the rank; hundreds of ties must come out
    // in the order they were added, whichever way the rank runs.
    for (bool ascending : {true, false}) {
        ReportModel model = TwoColumnModel();
        for (int i = 0; i < 300; ++i) {
            ReportRecord* record = Add(model, i % 2 ? L"Same" : L"same", std::to_wstring(i).c_str());
            record->Cell(0)->icon = i % 3;
        }
        int d = ascending ? 1 : -1;
        model.SetComparator([&](const ReportRecord& a, const ReportRecord& b) { return (a.Cell(0)->icon - b.Cell(0)->icon) * d; },
                            [&](const ReportRecord& record) {
                                ReportSortKey key;
                                key.rank = record.Cell(0)->icon * d;
                                key.text[0] = &record.Cell(0)->value;  // equal but for case
                                return key;
                            });
        model.Populate();
        ASSERT_EQ(model.Rows().size(), 300u);
        int lastRank = ascending ? -1 : 3;
        int lastTag = -1;
        for (const ReportRow& row : model.Rows()) {
            int rank = row.record->Cell(0)->icon;
            int tag = std::stoi(row.record->Cell(1)->value);
            ASSERT_TRUE(ascending ? rank >= lastRank : rank <= lastRank) << tag;
            if (rank == lastRank) {
                ASSERT_GT(tag, lastTag) << "ties keep the order they were added in";
            }
            lastRank = rank;
            lastTag = tag;
        }
    }
}

TEST(ReportCell, RarePartsComeAndGoWithoutTouchingTheRest) {
    ReportCell cell;
    cell.value = L"C:\\tool.exe";
    EXPECT_EQ(cell.Caption(), L"");
    EXPECT_EQ(cell.Tooltip(), L"");
    EXPECT_EQ(cell.LinkCount(), 0);
    EXPECT_EQ(cell.Shown(), L"C:\\tool.exe");
    cell.SetCaption(L"[参照] C:\\tool.exe");
    cell.SetTooltip(L"tip");
    cell.AddLink(ReportLink{1, 2});
    cell.AddLink(ReportLink{5, 3});
    cell.AddLink(ReportLink{9, 1});
    EXPECT_EQ(cell.Shown(), L"[参照] C:\\tool.exe");
    ASSERT_EQ(cell.LinkCount(), 3);
    EXPECT_EQ(cell.Link(0).start, 1);
    EXPECT_EQ(cell.Link(1).start, 5);
    EXPECT_EQ(cell.Link(2).length, 1);
    // New text drops the caption only; clearing links leaves the texts.
    cell.SetText(L"D:\\other.exe");
    EXPECT_EQ(cell.Shown(), L"D:\\other.exe");
    EXPECT_EQ(cell.Tooltip(), L"tip");
    EXPECT_EQ(cell.LinkCount(), 3);
    cell.ClearLinks();
    EXPECT_EQ(cell.LinkCount(), 0);
    EXPECT_EQ(cell.Tooltip(), L"tip");
    cell.AddLink(ReportLink{2, 4});
    ASSERT_EQ(cell.LinkCount(), 1);
    EXPECT_EQ(cell.Link(0).start, 2);
    // Empty rare parts on a cell without them stay empty.
    ReportCell plain;
    plain.SetCaption(L"");
    plain.SetTooltip(L"");
    EXPECT_EQ(plain.Shown(), L"");
    EXPECT_EQ(plain.LinkCount(), 0);
}

namespace {

class CountedData final : public ReportItemData {
public:
    explicit CountedData(int& alive) : alive_(alive) { ++alive_; }
    ~CountedData() override { --alive_; }

private:
    int& alive_;
};

}  // namespace

TEST(ReportModel, RecordsKeepTheirPlaceAndARemovedOneComesBackEmpty) {
    ReportModel model = TwoColumnModel();
    int alive = 0;
    // More records than one chunk holds: every address stays good.
    std::vector<ReportRecord*> records;
    for (int i = 0; i < 2500; ++i) {
        ReportRecord* record = Add(model, L"g", std::to_wstring(i).c_str());
        record->Cell(0)->itemData = std::make_unique<CountedData>(alive);
        records.push_back(record);
    }
    EXPECT_EQ(alive, 2500);
    for (int i = 0; i < 2500; ++i) {
        ASSERT_EQ(records[i], model.Record(i));
        ASSERT_EQ(records[i]->Cell(1)->value, std::to_wstring(i));
    }

    ReportRecord* gone = records[1200];
    gone->Cell(1)->SetCaption(L"caption");
    gone->Cell(1)->SetTooltip(L"tip");
    gone->Cell(1)->icon = 4;
    gone->SetVisible(false);
    ASSERT_TRUE(model.RemoveRecord(gone));
    EXPECT_EQ(alive, 2499) << "its item data goes with it";
    ReportRecord* fresh = model.AddRecord();
    ASSERT_EQ(fresh->CellCount(), 2);
    EXPECT_TRUE(fresh->IsVisible());
    EXPECT_EQ(fresh->Cell(1)->Shown(), L"");
    EXPECT_EQ(fresh->Cell(1)->Tooltip(), L"");
    EXPECT_EQ(fresh->Cell(1)->icon, -1);
    EXPECT_EQ(fresh->Cell(0)->itemData, nullptr);
    EXPECT_EQ(model.Record(model.RecordCount() - 1), fresh);

    // A record made after a column was added has the new column's cell too.
    model.AddColumn(ReportColumn{L"third"});
    ReportRecord* wider = model.AddRecord();
    EXPECT_EQ(wider->CellCount(), 3);
    wider->Cell(2)->SetText(L"x");
    model.RemoveAllRecords();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(model.RecordCount(), 0u);
}

TEST(ReportModel, KeyedSortAgreesWithTheComparatorOnLongAndMixedCaseTexts) {
    // Texts of 0 to 13 code units from a small alphabet (upper and lower
    // case, a space, a letter beyond ASCII), so that many share long
    // beginnings and differ anywhere, in case only, or in length only.
    const wchar_t alphabet[] = {L'a', L'A', L'b', L'B', L' ', L'\u00e9', L'\u00c9', L'z'};
    unsigned seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::vector<std::wstring> names;
    for (int i = 0; i < 400; ++i) {
        std::wstring name(next() % 14, L'a');
        for (wchar_t& c : name) c = alphabet[next() % (i % 3 == 0 ? 2 : 8)];
        names.push_back(name);
    }
    for (bool ascending : {true, false}) {
        int d = ascending ? 1 : -1;
        auto comparator = [&](const ReportRecord& a, const ReportRecord& b) {
            return CompareCellText(a.Cell(1)->value, b.Cell(1)->value) * d;
        };
        auto order = [&](bool withKeys) {
            ReportModel model = TwoColumnModel();
            for (size_t i = 0; i < names.size(); ++i) Add(model, std::to_wstring(i).c_str(), names[i].c_str());
            if (withKeys) {
                model.SetComparator(comparator, [&](const ReportRecord& record) {
                    ReportSortKey key;
                    key.text[1] = &record.Cell(1)->value;
                    key.direction[1] = d;
                    return key;
                });
            } else {
                model.SetComparator(comparator);
            }
            model.Populate();
            std::vector<std::wstring> tags;
            for (const ReportRow& row : model.Rows()) tags.push_back(row.record->Cell(0)->value);
            return tags;
        };
        EXPECT_EQ(order(true), order(false)) << (ascending ? "ascending" : "descending");
    }
}

TEST(ReportModel, RepositionedAndAddedRecordsLandWhereAFullSortPutsThem) {
    // With sort keys and without: a few changed, added and removed records
    // in a kept order give the order a fresh sort of everything gives.
    for (bool keyed : {false, true}) {
        ReportModel model = TwoColumnModel();
        model.SetGroupColumn(0);
        model.SetSortColumns({ReportSortColumn{1, true}});
        ReportComparator byGroupThenName = [](const ReportRecord& a, const ReportRecord& b) {
            int byGroup = CompareCellText(a.Cell(0)->value, b.Cell(0)->value);
            return byGroup != 0 ? byGroup : CompareCellText(a.Cell(1)->value, b.Cell(1)->value);
        };
        if (keyed)
            model.SetComparator(byGroupThenName, [](const ReportRecord& record) {
                ReportSortKey key;
                key.text[0] = &record.Cell(0)->value;
                return key;
            });
        std::vector<ReportRecord*> records;
        for (int i = 0; i < 400; ++i)
            records.push_back(Add(model, (L"g" + std::to_wstring(i % 7)).c_str(),
                                  (L"n" + std::to_wstring(i * 37 % 101)).c_str()));
        model.Populate();
        long long sorts = model.FullSortCount();

        // Changed keys (one to a new group, one to a tie with others), one
        // removed, two added.
        records[5]->Cell(0)->SetText(L"g9");
        model.Reposition(records[5]);
        records[17]->Cell(1)->SetText(L"N3");
        model.Reposition(records[17]);
        model.Reposition(records[17]);  // twice: placed once
        model.RemoveRecord(records[40]);
        Add(model, L"g0", L"n50");
        Add(model, L"G3", L"a");
        model.Populate();
        EXPECT_EQ(model.FullSortCount(), sorts) << keyed;
        // By record, so that ties in the shown text count too.
        auto order = [&] {
            std::vector<const ReportRecord*> shown;
            for (const ReportRow& row : model.Rows()) shown.push_back(row.record);
            return shown;
        };
        std::vector<const ReportRecord*> placed = order();
        Lines placedText = Display(model);

        model.InvalidateOrder();
        model.Populate();
        EXPECT_EQ(model.FullSortCount(), sorts + 1) << keyed;
        EXPECT_EQ(Display(model), placedText) << keyed;
        EXPECT_TRUE(order() == placed) << keyed;
    }
}
