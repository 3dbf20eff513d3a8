// List values read and written as the families see them, on fixtures.

#include <gtest/gtest.h>

#include <string>

#include "ListValue.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace Pellam::detail;

namespace {

RegistryValue Raw(DWORD type, const std::wstring& units) {
    RegistryValue value;
    value.type = type;
    const auto* bytes = reinterpret_cast<const BYTE*>(units.data());
    value.data.assign(bytes, bytes + units.size() * sizeof(wchar_t));
    return value;
}

ListItems Decode(const RegistryValue& value, int type) {
    ListItems items{L"untouched"};
    EXPECT_EQ(1, DecodeListValue(value, ListSeparatorsForType(type), items));
    return items;
}

}  // namespace

TEST(ListValue, DecodesTextsAndMultiStrings) {
    using namespace std::string_literals;
    struct Case {
        RegistryValue value;
        int type;
        ListItems items;
    };
    const Case cases[] = {
        // Comma and space both cut an AppInit_DLLs text, empty items stay.
        {Raw(REG_SZ, L"a.dll, b.dll\0"s), LP_APPINIT_DLLS, {L"a.dll", L"", L"b.dll"}},
        // Only the comma cuts other lists.
        {Raw(REG_SZ, L"C:\\Windows\\system32\\userinit.exe,evil.exe,\0"s),
         LP_USERINIT,
         {L"C:\\Windows\\system32\\userinit.exe", L"evil.exe", L""}},
        {Raw(REG_EXPAND_SZ, L"a b,c\0junk"s), LP_USERINIT, {L"a b", L"c"}},
        {Raw(REG_SZ, L"\0"s), LP_APPINIT_DLLS, {L""}},
        {Raw(REG_SZ, L""s), LP_APPINIT_DLLS, {L""}},
        {Raw(REG_MULTI_SZ, L"autocheck autochk *\0x,y\0\0"s),
         LP_BOOT_EXECUTE,
         {L"autocheck autochk *", L"x,y"}},
        {Raw(REG_MULTI_SZ, L"a\0\0b\0\0"s), LP_BOOT_EXECUTE, {L"a"}},
        {Raw(REG_MULTI_SZ, L"\0"s), LP_BOOT_EXECUTE, {}},
        {Raw(REG_MULTI_SZ, L"a\0last"s), LP_BOOT_EXECUTE, {L"a", L"last"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.items, Decode(c.value, c.type));
}

TEST(ListValue, RefusesOtherTypes) {
    RegistryValue dword;
    dword.type = REG_DWORD;
    dword.data = {1, 0, 0, 0};
    ListItems items{L"untouched"};
    EXPECT_EQ(0, DecodeListValue(dword, L",", items));
    EXPECT_EQ(ListItems{L"untouched"}, items);
    dword.type = REG_BINARY;
    EXPECT_EQ(0, DecodeListValue(dword, L",", items));
}

TEST(ListValue, EncodesInTheListsOwnType) {
    using namespace std::string_literals;
    EXPECT_EQ(Raw(REG_SZ, L"a.dll,\0"s), EncodeListValue(REG_SZ, {L"a.dll", L""}));
    EXPECT_EQ(Raw(REG_EXPAND_SZ, L"%x%\\a,b\0"s),
              EncodeListValue(REG_EXPAND_SZ, {L"%x%\\a", L"b"}));
    EXPECT_EQ(Raw(REG_SZ, L"\0"s), EncodeListValue(REG_SZ, {}));
    EXPECT_EQ(Raw(REG_MULTI_SZ, L"a\0b\0\0"s), EncodeListValue(REG_MULTI_SZ, {L"a", L"b"}));
    EXPECT_EQ(Raw(REG_MULTI_SZ, L"\0"s), EncodeListValue(REG_MULTI_SZ, {}));
}

TEST(ListValue, DropsTheFirstMatchingTrimmedItem) {
    ListItems items{L"a.dll", L"", L"b.dll"};
    ASSERT_EQ(1, DropListItem(items, L"b.dll"));
    EXPECT_EQ(EncodeListValue(REG_SZ, items), EncodeListValue(REG_SZ, {L"a.dll", L""}));

    items = {L"C:\\Windows\\system32\\userinit.exe", L" evil.exe\t", L"", L"evil.exe"};
    ASSERT_EQ(1, DropListItem(items, L"EVIL.EXE"));
    EXPECT_EQ((ListItems{L"C:\\Windows\\system32\\userinit.exe", L"", L"evil.exe"}), items);

    items = {L"a", L"b"};
    EXPECT_EQ(0, DropListItem(items, L"c"));
    EXPECT_EQ(0, DropListItem(items, L"a "));  // the stored item is compared as it is
    EXPECT_EQ((ListItems{L"a", L"b"}), items);
}
