// CompareNames, the one rule for names the platform holds to be one, held
// against the platform itself: the registry keeps one value for two names
// exactly when the rule says they are one.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "RegistryTestUtil.h"
#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;
using testsupport::TempRegKey;

namespace {

int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Pairs of names, and whether they are one name.
struct Pair {
    const wchar_t* a;
    const wchar_t* b;
    bool one;
};

const Pair kPairs[] = {
    {L"HkPm1", L"HKPM1", true},
    {L"hkpm1", L"HkPm1", true},
    {L"Gr\u00e4ber", L"GR\u00c4BER", true},
    {L"\u00e9t\u00e9", L"\u00c9T\u00c9", true},
    {L"\u00ff", L"\u0178", true},
    {L"\u0444\u0430\u0439\u043b", L"\u0424\u0410\u0419\u041b", true},
    {L"Graber", L"Gr\u00e4ber", false},
    {L"a", L"\u00e0", false},
    {L"Run", L"Run ", false},
    {L"Run", L"Ru", false},
    {L"_", L"A", false},
};

}  // namespace

TEST(CompareNames, OneNameEveryCaseOtherwiseAnOrder) {
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(p.a) + L" / " + p.b));
        EXPECT_EQ(CompareNames(p.a, p.b) == 0, p.one);
        EXPECT_EQ(Sign(CompareNames(p.a, p.b)), -Sign(CompareNames(p.b, p.a)));
        EXPECT_EQ(NameLess()(p.a, p.b) || NameLess()(p.b, p.a), !p.one);
    }
    // Counted names: a NUL is a unit like any other.
    const std::wstring withNul(L"ab\0c", 4);
    EXPECT_EQ(CompareNames(withNul, std::wstring(L"AB\0C", 4)), 0);
    EXPECT_NE(CompareNames(withNul, L"ab"), 0);
    // A map keyed by the rule holds one entry for every spelling.
    std::map<std::wstring, int, NameLess> names;
    for (const Pair& p : kPairs) {
        names[p.a] += 1;
        names[p.b] += 1;
    }
    EXPECT_EQ(names.at(L"HKPM1"), 4);
    EXPECT_EQ(names.at(L"gr\u00e4BER"), 3);
    EXPECT_EQ(names.at(L"graber"), 1);
}

TEST(CompareNames, PrefixesStandTogetherInTheOrder) {
    EXPECT_EQ(NameStartsWith(L"MACHINE\\Software\\Gr\u00e4ber", L"machine\\SOFTWARE\\"), 1);
    EXPECT_EQ(NameStartsWith(L"machine\\SOFTWARE\\GR\u00c4BER", L"Machine\\Software\\gr\u00e4"),
              1);
    EXPECT_EQ(NameStartsWith(L"Machine", L"Machine\\"), 0);
    EXPECT_EQ(NameStartsWith(L"Machina\\x", L"machine\\"), 0);
    std::vector<std::wstring> keys = {L"a\\Z", L"A\\b", L"a\\\u00c4", L"ab", L"A_", L"a\\\u00e4x"};
    std::sort(keys.begin(), keys.end(), NameLess());
    // Whatever the order, the names below "a\" follow one another.
    std::vector<bool> below;
    for (const std::wstring& key : keys) below.push_back(NameStartsWith(key, L"A\\") == 1);
    const auto first = std::find(below.begin(), below.end(), true);
    const auto last = std::find(below.rbegin(), below.rend(), true).base();
    EXPECT_EQ(std::count(first, last, true), 4) << testing::PrintToString(keys);
}

// The registry is the judge: two value names are one value there exactly
// when the rule makes them one name (Wine folds letters beyond ASCII as
// Windows does).
TEST(CompareNames, TheRegistryKeepsOneValueExactlyForOneName) {
    TempRegKey key;
    ASSERT_NE(key.Key(), nullptr);
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(p.a) + L" / " + p.b));
        const DWORD data = 7;
        ASSERT_TRUE(regtest::WriteRaw(key.Key(), p.a, REG_DWORD, &data, sizeof(data)));
        const bool sameValue = regtest::ReadRaw(key.Key(), p.b).present;
        EXPECT_EQ(sameValue, p.one);
        EXPECT_EQ(CompareNames(p.a, p.b) == 0, sameValue);
        ASSERT_EQ(RegDeleteValueW(key.Key(), p.a), ERROR_SUCCESS);
    }
}
