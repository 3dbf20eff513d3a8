// Where a set value's name ends when the record's NUL may be one inside the
// name: the record's bytes against the key's values as they are.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/ValueNames.h"

namespace {

using namespace std::string_literals;

std::vector<std::uint8_t> Bytes(const std::wstring& text) {
    std::vector<std::uint8_t> out;
    for (wchar_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// What a record of "HcNul", NUL, "Tail", NUL, then the text carries after
// its name as read.
std::vector<std::uint8_t> TailAndData(const std::wstring& tail, const std::wstring& text) {
    std::vector<std::uint8_t> out = Bytes(tail);
    const std::vector<std::uint8_t> data = Bytes(text);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

KeyValueImage Value(const std::wstring& name, const std::wstring& text) {
    return KeyValueImage{name, REG_SZ, Bytes(text)};
}

}  // namespace

TEST(NameTailOfSetRecord, TheKeysValuesSayWhereTheNameEndsOrThatItCannotBeTold) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;  // after the name as read ("HcNul")
        std::vector<KeyValueImage> values;
        int expected;
        // The readings (by tail length) whose value the rows already show
        // as the record says it.
        std::set<std::size_t> stored = {};
    };
    const std::vector<std::uint8_t> tailed = TailAndData(L"Tail", L"C:\\t.exe");
    // The plain value holds the same bytes as the record of the longer one.
    const std::vector<KeyValueImage> bothHoldIt = {Value(L"HcNul"s, L"Tail\0C:\\t.exe"s),
                                                   Value(L"HcNul\0Tail"s, L"C:\\t.exe")};
    const Case cases[] = {
        {"a plain name that holds the data",
         Bytes(L"C:\\p.exe"),
         {Value(L"HcNul", L"C:\\p.exe"), Value(L"HcNul\0Tail"s, L"C:\\t.exe")},
         0},
        {"the longer name that holds the rest", tailed, {Value(L"HcNul\0Tail"s, L"C:\\t.exe")}, 4},
        {"the longer name beside a plain one that holds other data",
         tailed,
         {Value(L"HcNul", L"C:\\p.exe"), Value(L"HcNul\0Tail"s, L"C:\\t.exe")},
         4},
        {"letter case aside", tailed, {Value(L"hcnul\0TAIL"s, L"C:\\t.exe")}, 4},
        {"the longer name changed since, no plain one",
         tailed,
         {Value(L"HcNul\0Tail"s, L"C:\\later.exe")},
         4},
        {"the longer name changed since, a plain one beside it",
         tailed,
         {Value(L"HcNul", L"C:\\p.exe"), Value(L"HcNul\0Tail"s, L"C:\\later.exe")},
         -1},
        {"two longer names that both fit",
         TailAndData(L"Tail", L"x"),
         {Value(L"HcNul\0Tail"s, L"C:\\a.exe"), Value(L"HcNul\0Tail\0x"s, L"C:\\b.exe")},
         -1},
        {"two longer names, one holds the rest",
         TailAndData(L"Tail", L"x"),
         {Value(L"HcNul\0Tail"s, L"x"), Value(L"HcNul\0Tail\0x"s, L"C:\\b.exe")},
         4},
        {"no longer name fits: as read",
         Bytes(L"C:\\gone.exe"),
         {Value(L"HcNul\0Other"s, L"C:\\o.exe")},
         0},
        {"an empty key: as read", tailed, {}, 0},
        {"both hold it, the plain one stored as it says: the longer one changed",
         tailed,
         bothHoldIt,
         4,
         {0}},
        {"both hold it, the longer one stored as it says: the plain one changed",
         tailed,
         bothHoldIt,
         0,
         {4}},
        {"both hold it, neither stored", tailed, bothHoldIt, -1},
        {"both hold it, both stored: nothing changed", tailed, bothHoldIt, 0, {0, 4}},
        {"another type is no match",
         tailed,
         {Value(L"HcNul", L"C:\\p.exe"),
          KeyValueImage{L"HcNul\0Tail"s, REG_EXPAND_SZ, Bytes(L"C:\\t.exe")}},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            NameTailOfSetRecord(L"HcNul", REG_SZ, c.data, c.values,
                                [&](std::size_t tail) { return c.stored.count(tail) ? 1 : 0; }),
            c.expected);
    }
}
