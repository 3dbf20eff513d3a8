#include "TRVUtilities/ValueList.h"

#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <string>

using namespace TRVUtilities;

TEST(ValueListText, EscapingAndListTexts) {
    EXPECT_EQ(TRVValueList::EscapeText(L"a,b|c~d\\e"), L"a\\,b~c\\~d\\\\e");
    std::wstring plain = L"old";
    ASSERT_EQ(TRVValueList::UnescapeText(L"a\\,b~c\\~d\\\\e", plain), 1);
    EXPECT_EQ(plain, L"a,b|c~d\\e");

    for (const wchar_t* bad : {L"a\\x", L"a\\", L"\\|"}) {
        SCOPED_TRACE(testing::Message() << bad);
        std::wstring out = L"old";
        EXPECT_EQ(TRVValueList::UnescapeText(bad, out), 0);
        EXPECT_EQ(out, L"");
    }

    const struct {
        const wchar_t* text;
        int ok;
        std::list<std::wstring> elements;
    } splits[] = {
        {L"", 1, {}},
        {L"x", 1, {}},
        {L"[]", 1, {L""}},
        {L"[a,b\\,c,]", 1, {L"a", L"b\\,c", L""}},
        {L"[a\\\\,b]", 1, {L"a\\\\", L"b"}},
        {L"[a\\]", 0, {}},
        {L"(a,b)", 0, {}},
        {L"[a,b", 0, {}},
    };
    for (const auto& s : splits) {
        SCOPED_TRACE(testing::Message() << s.text);
        std::list<std::wstring> out = {L"kept"};
        EXPECT_EQ(TRVValueList::SplitListText(s.text, out), s.ok);
        std::list<std::wstring> expected = {L"kept"};
        if (s.ok) expected.insert(expected.end(), s.elements.begin(), s.elements.end());
        EXPECT_EQ(out, expected);
    }

    const struct {
        const wchar_t* text;
        int valid;
    } escaped[] = {{L"abc", 1}, {L"a\\,b", 1}, {L"a\\|b", 1}, {L"a\\~\\\\", 1}, {L"a,b", 0},
                   {L"a|b", 0}, {L"a\\b", 0},  {L"a\\", 0},   {L"", 1}};
    for (const auto& e : escaped) {
        SCOPED_TRACE(testing::Message() << e.text);
        EXPECT_EQ(TRVValueList::IsValidEscapedText(e.text), e.valid);
    }
}

TEST(ValueList, AddedValuesSerialiseAndReadBack) {
    TRVValueList list;
    list.AddString(L"a,b|c~d\\e");
    list.AddIntList({1, -2, 3});
    list.AddIntList({});
    list.AddStringList({L""});
    list.AddBool(7);
    list.AddBool(0);
    list.AddInt(INT_MIN);
    list.AddUInt(4294967295u);
    list.AddStringA("x,y");
    list.AddBoolList({1, 0});
    list.AddUIntList({0u, 4294967295u});
    list.AddStringAList({"p|q", ""});
    list.AddStringList({L"\x65E5,\x672C", L"~"});

    const std::wstring text = list.Serialize();
    EXPECT_EQ(text,
              L"wIIWbbiusBUSW|a\\,b~c\\~d\\\\e|[1,-2,3]||[]|1|0|-2147483648|4294967295|x\\,y|"
              L"[1,0]|[0,4294967295]|[p~q,]|[\x65E5\\,\x672C,\\~]|");
    ASSERT_EQ(list.GetCount(), 13u);

    // Parsing the text gives a list that serialises identically and reads back
    // the same values.
    TRVValueList copy;
    ASSERT_EQ(copy.Parse(text), 1);
    EXPECT_EQ(copy.Serialize(), text);
    for (const TRVValueList* l : {&list, &copy}) {
        std::wstring s;
        ASSERT_EQ(l->GetString(0, s), 1);
        EXPECT_EQ(s, L"a,b|c~d\\e");
        std::list<int> ints = {99};
        ASSERT_EQ(l->GetIntList(1, ints), 1);
        EXPECT_EQ(ints, (std::list<int>{99, 1, -2, 3}));
        std::list<int> none;
        ASSERT_EQ(l->GetIntList(2, none), 1);
        EXPECT_TRUE(none.empty());
        std::list<std::wstring> oneEmpty;
        ASSERT_EQ(l->GetStringList(3, oneEmpty), 1);
        EXPECT_EQ(oneEmpty, (std::list<std::wstring>{L""}));
        int b = -1;
        ASSERT_EQ(l->GetBool(4, b), 1);
        EXPECT_EQ(b, 1);
        ASSERT_EQ(l->GetBool(5, b), 1);
        EXPECT_EQ(b, 0);
        int i = 0;
        ASSERT_EQ(l->GetInt(6, i), 1);
        EXPECT_EQ(i, INT_MIN);
        unsigned u = 0;
        ASSERT_EQ(l->GetUInt(7, u), 1);
        EXPECT_EQ(u, 4294967295u);
        std::string a;
        ASSERT_EQ(l->GetStringA(8, a), 1);
        EXPECT_EQ(a, "x,y");
        std::list<int> bools;
        ASSERT_EQ(l->GetBoolList(9, bools), 1);
        EXPECT_EQ(bools, (std::list<int>{1, 0}));
        std::list<unsigned> uints;
        ASSERT_EQ(l->GetUIntList(10, uints), 1);
        EXPECT_EQ(uints, (std::list<unsigned>{0u, 4294967295u}));
        std::list<std::string> narrow;
        ASSERT_EQ(l->GetStringAList(11, narrow), 1);
        EXPECT_EQ(narrow, (std::list<std::string>{"p|q", ""}));
        std::list<std::wstring> wide;
        ASSERT_EQ(l->GetStringList(12, wide), 1);
        EXPECT_EQ(wide, (std::list<std::wstring>{L"\x65E5,\x672C", L"~"}));
    }

    const TRVValueType types[] = {
        TRVValueType::String,     TRVValueType::IntList,  TRVValueType::IntList,
        TRVValueType::StringList, TRVValueType::Bool,     TRVValueType::Bool,
        TRVValueType::Int,        TRVValueType::UInt,     TRVValueType::StringA,
        TRVValueType::BoolList,   TRVValueType::UIntList, TRVValueType::StringAList,
        TRVValueType::StringList};
    for (unsigned idx = 0; idx < 13; ++idx) EXPECT_EQ(copy.GetType(idx), types[idx]) << idx;
    EXPECT_EQ(copy.GetType(13), TRVValueType::None);
}

TEST(ValueList, ParseAcceptsAndRefuses) {
    const struct {
        const wchar_t* text;
        int ok;
        unsigned count;
        const wchar_t* serialised;  // after a successful parse
    } cases[] = {
        {L"bw|1|a~b|", 1, 2, L"bw|1|a~b|"},
        {L"b|1|x", 1, 1, L"b|1|"},  // the final piece is not examined
        {L"i|1-2|", 1, 1, L"i|1-2|"},
        {L"i||", 1, 1, L"i||"},
        {L"B||", 1, 1, L"B||"},
        {L"W|[]|", 1, 1, L"W|[]|"},
        {L"w|a\\\\b|", 1, 1, L"w|a\\\\b|"},
        {L"|", 0, 0, nullptr},  // what an empty list serialises to
        {L"", 0, 0, nullptr},
        {L"b|2|", 0, 0, nullptr},
        {L"bb|1|", 0, 0, nullptr},
        {L"b|1|0|", 0, 0, nullptr},
        {L"x|1|", 0, 0, nullptr},
        {L"i|1.5|", 0, 0, nullptr},
        {L"u|+1|", 0, 0, nullptr},
        {L"w|a,b|", 0, 0, nullptr},
        {L"w|a\\|", 0, 0, nullptr},
        {L"B|[]|", 0, 0, nullptr},
        {L"I|[1,x]|", 0, 0, nullptr},
        {L"I|1,2|", 0, 0, nullptr},
        {L"W|[a\\]|", 0, 0, nullptr},
        {L"bi|1|2", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        TRVValueList list;
        list.AddInt(5);  // a refused text leaves the list empty, not as it was
        EXPECT_EQ(list.Parse(c.text), c.ok);
        EXPECT_EQ(list.GetCount(), c.count);
        if (c.ok) {
            EXPECT_EQ(list.Serialize(), c.serialised);
        } else {
            EXPECT_EQ(list.Serialize(), L"|");
            EXPECT_EQ(list.GetType(0), TRVValueType::None);
        }
    }
}

TEST(ValueList, GettersRefuseWrongIndexOrTypeAndLeaveOutputs) {
    TRVValueList list;
    ASSERT_EQ(list.Parse(L"bw|1|a~b|"), 1);
    EXPECT_EQ(list.GetType(0), TRVValueType::Bool);
    EXPECT_EQ(list.GetType(1), TRVValueType::String);
    std::wstring s;
    ASSERT_EQ(list.GetString(1, s), 1);
    EXPECT_EQ(s, L"a|b");

    int i = 42;
    EXPECT_EQ(list.GetInt(0, i), 0);
    EXPECT_EQ(i, 42);
    unsigned u = 42;
    EXPECT_EQ(list.GetUInt(0, u), 0);
    EXPECT_EQ(u, 42u);
    int b = 42;
    EXPECT_EQ(list.GetBool(1, b), 0);
    EXPECT_EQ(list.GetBool(2, b), 0);
    EXPECT_EQ(b, 42);
    std::string a = "keep";
    EXPECT_EQ(list.GetStringA(1, a), 0);
    EXPECT_EQ(a, "keep");
    std::wstring w = L"keep";
    EXPECT_EQ(list.GetString(0, w), 0);
    EXPECT_EQ(list.GetString(7, w), 0);
    EXPECT_EQ(w, L"keep");
    std::list<std::wstring> l = {L"keep"};
    EXPECT_EQ(list.GetStringList(1, l), 0);
    EXPECT_EQ(l, std::list<std::wstring>{L"keep"});

    // Numbers are read by the run time's conversions: digits up to the first
    // other character, saturating at the limits.
    TRVValueList numbers;
    ASSERT_EQ(numbers.Parse(L"iiuI|1-2|99999999999|42|[7,-,3-]|"), 1);
    ASSERT_EQ(numbers.GetInt(0, i), 1);
    EXPECT_EQ(i, 1);
    ASSERT_EQ(numbers.GetInt(1, i), 1);
    EXPECT_EQ(i, INT_MAX);
    ASSERT_EQ(numbers.GetUInt(2, u), 1);
    EXPECT_EQ(u, 42u);
    std::list<int> ints;
    ASSERT_EQ(numbers.GetIntList(3, ints), 1);
    EXPECT_EQ(ints, (std::list<int>{7, 0, 3}));
}
