#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <functional>

#include "RegistryTestUtil.h"
#include "TRVUtilities/Registry.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;
using namespace regtest;
using testsupport::TempDir;
using testsupport::TempRegKey;

namespace {

// Puts the process-wide view switch back, whatever a test left in it.
class RedirectionGuard {
public:
    RedirectionGuard() : saved_(GetRegistryRedirection()) {}
    ~RedirectionGuard() { SetRegistryRedirection(saved_); }

private:
    int saved_;
};

std::string U16(const wchar_t* text, size_t units) {
    return std::string(reinterpret_cast<const char*>(text), units * 2);
}

}  // namespace

// --- View switch ---------------------------------------------------------

TEST(RegistryView, SwitchStartsAtOneAndAddsTheFlagOnlyAtZero) {
    RedirectionGuard guard;
    EXPECT_EQ(GetRegistryRedirection(), 1) << "a fresh process starts in its own view";
    EXPECT_EQ(GetRegistryViewFlag(), 0u);
    EXPECT_EQ(WithRegistryView(KEY_READ), static_cast<REGSAM>(KEY_READ));

    EXPECT_EQ(SetRegistryRedirection(0), 1);
    EXPECT_EQ(GetRegistryViewFlag(), static_cast<REGSAM>(KEY_WOW64_64KEY));
    EXPECT_EQ(WithRegistryView(KEY_ALL_ACCESS), static_cast<REGSAM>(KEY_ALL_ACCESS | 0x0100));

    EXPECT_EQ(SetRegistryRedirection(7), 0);
    EXPECT_EQ(GetRegistryViewFlag(), 0u) << "any non-zero value means the own view";
    EXPECT_EQ(SetRegistryRedirection(1), 7);
}

TEST(RegistryView, KeyWrittenInThe32BitViewIsSeenUnderWow6432Node) {
    RedirectionGuard guard;
    const std::wstring name = testsupport::UniqueName(L"VostrelViewTest");
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + name, KEY_WOW64_32KEY));
    HKEY key32 = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + name).c_str(), 0,
                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key32),
              ERROR_SUCCESS);
    ASSERT_TRUE(RegWriteString(key32, L"Where", L"32-bit view"));
    RegCloseKey(key32);

    for (int redirection : {1, 0}) {
        SetRegistryRedirection(redirection);
        std::wstring text;
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\" + name,
                                     L"Where", text),
                  1)
            << "switch " << redirection;
        EXPECT_EQ(text, L"32-bit view");
        EXPECT_EQ(RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + name), 0)
            << "a 64-bit program sees the key only under WOW6432Node (switch " << redirection
            << ")";
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + name).c_str(), KEY_WOW64_32KEY, 0);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\" + name));
}

// --- Reading strings -----------------------------------------------------

TEST(RegReadString, ReadsStoredBytesUpToTheFirstNulOrWhole) {
    TempRegKey tmp;
    const std::wstring big(100000, L'x');
    // Around the size read in one go (260 units) and the size asked first.
    const std::wstring edge(261, L'y');
    const std::wstring edge260 = edge.substr(0, 260);
    struct Case {
        const char* what;
        DWORD type;
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        {"terminated", REG_SZ, U16(L"abc", 4), L"abc"},
        {"6 bytes without terminator", REG_SZ, U16(L"abc", 3), L"abc"},
        {"odd size of 5 bytes", REG_SZ, U16(L"abc", 3).substr(0, 5), L"ab"},
        {"embedded nul ends the text", REG_SZ, U16(L"ab\0cd", 6), L"ab"},
        {"expand string stays unexpanded", REG_EXPAND_SZ, U16(L"%SystemRoot%\\x", 15),
         L"%SystemRoot%\\x"},
        {"empty data", REG_SZ, std::string(), L""},
        {"large value", REG_SZ, Utf16Bytes(big), big},
        {"260 units without terminator", REG_SZ, U16(edge.c_str(), 260), edge260},
        {"260 units and terminator", REG_SZ, U16((edge260 + L'\0').c_str(), 261), edge260},
        {"261 units without terminator", REG_SZ, U16(edge.c_str(), 261), edge},
        {"odd size of 521 bytes", REG_SZ, U16(edge.c_str(), 261).substr(0, 521), edge260},
        {"odd size of 519 bytes", REG_SZ, U16(edge.c_str(), 260).substr(0, 519),
         edge.substr(0, 259)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteRaw(tmp.Key(), L"v", c.type, c.bytes)) << c.what;
        std::wstring text = L"previous";
        EXPECT_EQ(RegReadString(tmp.Key(), L"v", text), 1) << c.what;
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

TEST(RegReadString, FailuresLeaveTheTextExceptForAMissingDefaultValue) {
    TempRegKey tmp;
    DWORD number = 5;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"dw", REG_DWORD, &number, sizeof(number)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"multi", REG_MULTI_SZ, U16(L"a\0\0", 3)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"bigbinary", REG_BINARY, std::string(4000, 'b')));

    struct Case {
        const wchar_t* name;
        std::wstring expected;
    } cases[] = {
        {L"dw", L"previous"},
        {L"multi", L"previous"},
        {L"bigbinary", L"previous"},
        {L"missing", L"previous"},
        {L"", L""},  // the default value is not set
    };
    for (const auto& c : cases) {
        std::wstring text = L"previous";
        EXPECT_EQ(RegReadString(tmp.Key(), c.name, text), 0) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }

    std::wstring text = L"previous";
    EXPECT_EQ(ReadRegistryString(tmp.Root(), tmp.SubPath() + L"\\nokey", L"x", text), 0);
    EXPECT_EQ(text, L"previous");
}

// --- Reading numbers, binary data and multi-strings ----------------------

TEST(RegReadDWORD, ReadsOnlyFourByteDwordValues) {
    TempRegKey tmp;
    DWORD number = 0xFFFFFFFF;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"dw", REG_DWORD, &number, sizeof(number)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"exp", REG_EXPAND_SZ, U16(L"12", 3)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"bin4", REG_BINARY, std::string("\1\0\0\0", 4)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"short", REG_DWORD, std::string("\1\0", 2)));

    DWORD value = 7;
    EXPECT_EQ(RegReadDWORD(tmp.Key(), L"dw", value), 1);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    for (const wchar_t* name : {L"exp", L"bin4", L"short", L"missing"}) {
        value = 7;
        EXPECT_EQ(RegReadDWORD(tmp.Key(), name, value), 0) << name;
        EXPECT_EQ(value, 7u) << name;
    }
    EXPECT_EQ(ReadRegistryDword(tmp.Root(), tmp.SubPath(), L"dw", value), 1);
    EXPECT_EQ(RegReadDWORD(tmp.Root(), tmp.SubPath(), L"dw", value), 1);
}

TEST(RegReadBinary, AllocatesExactlyTheValueOrNothing) {
    TempRegKey tmp;
    const std::string bytes("\x0a\xff\x00\x10", 4);
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"bin", REG_BINARY, bytes));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"empty", REG_BINARY, std::string()));
    DWORD number = 1;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"dw", REG_DWORD, &number, sizeof(number)));

    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(RegReadBinary(tmp.Key(), L"bin", data, size), 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), bytes);
    free(data);

    data = nullptr;
    ASSERT_EQ(ReadRegistryBinary(tmp.Root(), tmp.SubPath(), L"empty", data, size), 1);
    EXPECT_EQ(size, 0u);
    free(data);

    BYTE marker = 0;
    for (const wchar_t* name : {L"dw", L"missing"}) {
        data = &marker;
        size = 99;
        EXPECT_EQ(RegReadBinary(tmp.Key(), name, data, size), 0) << name;
        EXPECT_EQ(data, &marker) << name;
        EXPECT_EQ(size, 99u) << name;
    }
}

// Values are read in one call up to the first read's size and in two above
// it; both sides of that edge give the whole value, and a value of another
// type is refused either way.
TEST(RegReadBinary, ReadsValuesAroundTheFirstReadSizeWhole) {
    TempRegKey tmp;
    for (const size_t length : {1023u, 1024u, 1025u, 5000u}) {
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + length);
        const std::wstring name = L"bin" + std::to_wstring(length);
        ASSERT_TRUE(WriteRaw(tmp.Key(), name.c_str(), REG_BINARY, bytes));
        BYTE* data = nullptr;
        DWORD size = 0;
        ASSERT_EQ(RegReadBinary(tmp.Key(), name, data, size), 1) << length;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), bytes) << length;
        free(data);

        const std::wstring text(length, L'x');
        const std::wstring textName = L"sz" + std::to_wstring(length);
        ASSERT_TRUE(WriteRaw(tmp.Key(), textName.c_str(), REG_SZ, text.c_str(),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
        BYTE marker = 0;
        data = &marker;
        EXPECT_EQ(RegReadBinary(tmp.Key(), textName, data, size), 0) << length;
        EXPECT_EQ(data, &marker) << length;
    }
}

TEST(MultiStringToList, SplitsAtNulAndStopsAtTheSecondOfTwo) {
    struct Case {
        const char* what;
        std::wstring units;
        DWORD size;  // bytes offered
        StringList expected;
    } cases[] = {
        {"a b", std::wstring(L"a\0b\0\0", 5), 10, {L"a", L"b"}},
        {"single nul", std::wstring(L"\0", 1), 2, {L""}},
        {"stops at the empty string", std::wstring(L"a\0\0b\0\0", 6), 12, {L"a"}},
        {"leading empty text", std::wstring(L"\0a\0\0", 4), 8, {L"", L"a"}},
        {"units after the last nul are dropped", std::wstring(L"ab\0cd", 5), 10, {L"ab"}},
        {"size limits the walk", std::wstring(L"a\0b\0\0", 5), 4, {L"a"}},
        {"odd size rounds down", std::wstring(L"a\0b\0\0", 5), 7, {L"a"}},
        {"no bytes", std::wstring(), 0, {}},
    };
    for (const auto& c : cases) {
        StringList list{L"kept"};
        MultiStringToList(c.units.data(), c.size, list);
        StringList expected{L"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected) << c.what;
    }
}

TEST(RegReadMultiString, AppendsToTheListAndRefusesOtherTypes) {
    TempRegKey tmp;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"m", REG_MULTI_SZ, U16(L"one\0two\0\0three\0\0", 17)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"s", REG_SZ, U16(L"one\0", 4)));

    StringList list{L"before"};
    EXPECT_EQ(RegReadMultiString(tmp.Key(), L"m", list), 1);
    EXPECT_EQ(list, (StringList{L"before", L"one", L"two"}));

    EXPECT_EQ(ReadRegistryMultiString(tmp.Root(), tmp.SubPath(), L"m", list), 1);
    EXPECT_EQ(list.size(), 5u);

    StringList untouched{L"x"};
    EXPECT_EQ(RegReadMultiString(tmp.Key(), L"s", untouched), 0);
    EXPECT_EQ(RegReadMultiString(tmp.Key(), L"missing", untouched), 0);
    EXPECT_EQ(untouched, StringList{L"x"});
}

// --- Writing -------------------------------------------------------------

TEST(RegistryWrites, StoreTheDocumentedTypesAndBytes) {
    TempRegKey tmp;
    DWORD dw = 0x01020304;
    struct Case {
        const char* what;
        std::function<int()> write;
        const wchar_t* name;  // as read back (nullptr: default value)
        DWORD type;
        std::string bytes;
    } cases[] = {
        {"string abc", [&] { return RegWriteString(tmp.Key(), L"s", L"abc"); }, L"s", REG_SZ,
         U16(L"abc", 4)},
        {"expand flag", [&] { return RegWriteString(tmp.Key(), L"e", L"%A%", 1); }, L"e",
         REG_EXPAND_SZ, U16(L"%A%", 4)},
        {"default value", [&] { return RegWriteString(tmp.Key(), L"", L"d"); }, nullptr, REG_SZ,
         U16(L"d", 2)},
        {"empty string", [&] { return RegWriteString(tmp.Key(), L"z", L""); }, L"z", REG_SZ,
         U16(L"", 1)},
        {"dword", [&] { return RegWriteDWORD(tmp.Key(), L"d", dw); }, L"d", REG_DWORD,
         std::string("\x04\x03\x02\x01", 4)},
        {"binary", [&] { return RegWriteBinary(tmp.Key(), L"b", "\x00\xff", 2); }, L"b", REG_BINARY,
         std::string("\x00\xff", 2)},
        {"empty multi-string", [&] { return RegWriteMultiString(tmp.Key(), L"m0", {}); }, L"m0",
         REG_MULTI_SZ, U16(L"", 1)},
        {"multi-string a bc",
         [&] {
             return RegWriteMultiString(tmp.Key(), L"m2", {L"a", L"bc"});
         },
         L"m2", REG_MULTI_SZ, U16(L"a\0bc\0\0", 6)},
        {"root form string",
         [&] { return WriteRegistryString(tmp.Root(), tmp.SubPath(), L"rs", L"x", 1); }, L"rs",
         REG_EXPAND_SZ, U16(L"x", 2)},
        {"root form dword", [&] { return WriteRegistryDword(tmp.Root(), tmp.SubPath(), L"rd", 1); },
         L"rd", REG_DWORD, std::string("\1\0\0\0", 4)},
        {"root form binary",
         [&] { return WriteRegistryBinary(tmp.Root(), tmp.SubPath(), L"rb", "\x7f", 1); }, L"rb",
         REG_BINARY, std::string("\x7f", 1)},
        {"root form multi-string",
         [&] { return WriteRegistryMultiString(tmp.Root(), tmp.SubPath(), L"rm", {L"q"}); }, L"rm",
         REG_MULTI_SZ, U16(L"q\0\0", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.write(), 1) << c.what;
        RawValue v = ReadRaw(tmp.Key(), c.name);
        ASSERT_TRUE(v.present) << c.what;
        EXPECT_EQ(v.type, c.type) << c.what;
        EXPECT_EQ(v.bytes, c.bytes) << c.what;
    }
}

TEST(RegistryWrites, RootFormsNeedAnExistingKeyAndCreateNone) {
    TempRegKey tmp;
    const std::wstring missing = tmp.SubPath() + L"\\missing";
    EXPECT_EQ(WriteRegistryString(tmp.Root(), missing, L"s", L"x"), 0);
    EXPECT_EQ(WriteRegistryDword(tmp.Root(), missing, L"d", 1), 0);
    EXPECT_EQ(WriteRegistryBinary(tmp.Root(), missing, L"b", "x", 1), 0);
    EXPECT_EQ(WriteRegistryMultiString(tmp.Root(), missing, L"m", {L"x"}), 0);
    EXPECT_FALSE(KeyExists(tmp.Root(), missing));
}

TEST(RegistryWrites, DeleteRemovesNamedAndDefaultValues) {
    TempRegKey tmp;
    ASSERT_TRUE(RegWriteString(tmp.Key(), L"n", L"x"));
    ASSERT_TRUE(RegWriteString(tmp.Key(), L"", L"d"));
    EXPECT_EQ(DeleteRegistryValue(tmp.Root(), tmp.SubPath(), L"n"), 1);
    EXPECT_FALSE(ReadRaw(tmp.Key(), L"n").present);
    EXPECT_EQ(RegDeleteValue(tmp.Root(), tmp.SubPath(), L""), 1);
    EXPECT_FALSE(ReadRaw(tmp.Key(), nullptr).present);
    EXPECT_EQ(DeleteRegistryValue(tmp.Root(), tmp.SubPath(), L"n"), 0) << "already gone";
    EXPECT_EQ(DeleteRegistryValue(tmp.Root(), tmp.SubPath() + L"\\nokey", L"n"), 0);
}

// --- Keys ----------------------------------------------------------------

TEST(RegEnumSubKeys, FillsEachContainerAndCountsNamesEnumerated) {
    TempRegKey tmp;
    ASSERT_TRUE(CreateKey(tmp.Key(), L"Run"));
    ASSERT_TRUE(CreateKey(tmp.Key(), L"RunOnce\\Deep"));
    ASSERT_TRUE(CreateKey(tmp.Key(), L"Leaf"));

    StringSet lower;
    EXPECT_EQ(EnumRegistrySubkeys(tmp.Root(), tmp.SubPath(), lower, 1), 3);
    EXPECT_EQ(lower, (StringSet{L"leaf", L"run", L"runonce"}));
    EXPECT_EQ(RegEnumSubKeys(tmp.Key(), lower, 1), 3) << "counts names, not the set's size";
    EXPECT_EQ(lower.size(), 3u);

    StringSet asIs;
    EXPECT_EQ(RegEnumSubKeys(tmp.Key(), asIs, 0), 3);
    EXPECT_EQ(asIs, (StringSet{L"Leaf", L"Run", L"RunOnce"}));

    StringList list{L"kept"};
    EXPECT_EQ(EnumRegistrySubkeys(tmp.Root(), tmp.SubPath(), list), 3);
    EXPECT_EQ(list.front(), L"kept");
    EXPECT_EQ(StringSet(std::next(list.begin()), list.end()), asIs);

    StringVector deep;
    EXPECT_EQ(RegEnumSubKeys(tmp.Key(), deep, 1), 4);
    EXPECT_EQ(StringSet(deep.begin(), deep.end()),
              (StringSet{L"Leaf", L"Run", L"RunOnce", L"RunOnce\\Deep"}));

    HKEY leaf = nullptr;
    ASSERT_EQ(RegOpenKeyExW(tmp.Key(), L"Leaf", 0, KEY_READ, &leaf), ERROR_SUCCESS);
    StringList none;
    EXPECT_EQ(RegEnumSubKeys(leaf, none), 0);
    EXPECT_TRUE(none.empty());
    RegCloseKey(leaf);

    EXPECT_EQ(EnumRegistrySubkeyNames(tmp.Root(), tmp.SubPath() + L"\\missing", none), 0);
}

TEST(CreateRegistryKeyPath, CreatesEachLevelAndKeepsThemOnFailure) {
    TempRegKey tmp;
    EXPECT_EQ(CreateRegistryKeyPath(tmp.Root(), tmp.SubPath() + L"\\A\\B\\C"), 1);
    EXPECT_TRUE(KeyExists(tmp.Root(), tmp.SubPath() + L"\\A\\B\\C"));
    EXPECT_EQ(CreateRegistryKeyPath(tmp.Root(), tmp.SubPath() + L"\\A\\B\\C"), 1) << "again";

    // A stored key cannot be made below a volatile one: the walk stops
    // there and what it made before stays.
    ASSERT_TRUE(CreateKey(tmp.Key(), L"V", 0, REG_OPTION_VOLATILE));
    EXPECT_EQ(CreateRegistryKeyPath(tmp.Root(), tmp.SubPath() + L"\\V\\B\\C"), 0);
    EXPECT_TRUE(KeyExists(tmp.Root(), tmp.SubPath() + L"\\V"));
    EXPECT_FALSE(KeyExists(tmp.Root(), tmp.SubPath() + L"\\V\\B"));
}

TEST(RegistryKeys, ExistenceAndLastWriteTime) {
    TempRegKey tmp;
    EXPECT_EQ(RegistryKeyExists(tmp.Root(), tmp.SubPath()), 1);
    EXPECT_EQ(RegistryKeyExists(tmp.Root(), tmp.SubPath() + L"\\missing"), 0);

    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    ASSERT_TRUE(CreateKey(tmp.Key(), L"T"));
    FILETIME written{0x12345678, 0x9abc};
    ASSERT_EQ(GetRegistryLastWriteTime(tmp.Root(), tmp.SubPath() + L"\\T", written), 1);
    ULARGE_INTEGER b{{before.dwLowDateTime, before.dwHighDateTime}};
    ULARGE_INTEGER w{{written.dwLowDateTime, written.dwHighDateTime}};
    // A newly created key was written no earlier than just before (two
    // seconds of slack for the clocks' granularity).
    EXPECT_GE(w.QuadPart + 20000000ull, b.QuadPart);

    FILETIME untouched{1, 2};
    EXPECT_EQ(GetRegistryLastWriteTime(tmp.Root(), tmp.SubPath() + L"\\missing", untouched), 0);
    EXPECT_EQ(untouched.dwLowDateTime, 1u);
}

// --- Fixed places --------------------------------------------------------

TEST(GetCurrentControlSet, NamesHaveAtLeastThreeDigits) {
    struct Case {
        DWORD number;
        const wchar_t* name;
    } cases[] = {
        {0, L"ControlSet000"},     {1, L"ControlSet001"},   {12, L"ControlSet012"},
        {99, L"ControlSet099"},    {100, L"ControlSet100"}, {999, L"ControlSet999"},
        {1000, L"ControlSet1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(ControlSetName(c.number), c.name) << c.number;
}

TEST(GetCurrentControlSet, FollowsSelectCurrent) {
    HKEY select = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Select", 0, KEY_READ, &select),
              ERROR_SUCCESS);
    RawValue current = ReadRaw(select, L"Current");
    RegCloseKey(select);
    ASSERT_TRUE(current.present);
    ASSERT_GE(current.bytes.size(), 4u);
    DWORD number = 0;
    memcpy(&number, current.bytes.data(), 4);
    const std::wstring name = GetCurrentControlSet();
    EXPECT_EQ(name, ControlSetName(number));
}

TEST(ControlSetReadPath, TheSelectedSetIsReadWhereTheRegistryKeepsIt) {
    const std::wstring current = GetCurrentControlSet();
    ASSERT_FALSE(current.empty());
    // This prefix keeps the selected set as CurrentControlSet (no key of the
    // set's name); on a layout like Windows' nothing is read elsewhere.
    const bool kept = !RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\" + current) &&
                      RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet");
    EXPECT_EQ(GetControlSetKeptInCurrent(), kept ? current : L"");
    const std::wstring through = kept ? L"SYSTEM\\CurrentControlSet" : L"SYSTEM\\" + current;
    std::wstring lower = current;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    const struct {
        std::wstring path;
        std::wstring read;
    } cases[] = {
        {L"SYSTEM\\" + current + L"\\Services\\Beep", through + L"\\Services\\Beep"},
        {L"SYSTEM\\" + current, through},
        {L"system\\" + lower + L"\\Control\\Lsa",
         kept ? through + L"\\Control\\Lsa" : L"system\\" + lower + L"\\Control\\Lsa"},
        // Another set, the link itself and other places are read as named.
        {L"SYSTEM\\ControlSet097\\Services\\Beep", L"SYSTEM\\ControlSet097\\Services\\Beep"},
        {L"SYSTEM\\CurrentControlSet\\Services", L"SYSTEM\\CurrentControlSet\\Services"},
        {L"SYSTEM\\Select", L"SYSTEM\\Select"},
        {L"SOFTWARE\\" + current, L"SOFTWARE\\" + current},
        {L"SYSTEM\\", L"SYSTEM\\"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ControlSetReadPath(c.path), c.read) << c.path.size();
    EXPECT_EQ(ControlSetKeyPath(current, L"Services\\Beep"), through + L"\\Services\\Beep");
    EXPECT_EQ(ControlSetKeyPath(current), through);
    EXPECT_EQ(ControlSetKeyPath(L"ControlSet097", L"Control"), L"SYSTEM\\ControlSet097\\Control");
}

TEST(GetMachineGuid, MatchesWhatRegExeReports) {
    const std::wstring guid = GetMachineGuid();
    ASSERT_EQ(guid.size(), 36u);
    std::string output;
    ASSERT_EQ(testsupport::RunProgram(L"C:\\windows\\system32\\reg.exe query "
                                      L"\"HKLM\\SOFTWARE\\Microsoft\\Cryptography\" /v MachineGuid",
                                      60000, &output),
              0);
    EXPECT_NE(output.find(std::string(guid.begin(), guid.end())), std::string::npos) << output;
}

TEST(NoCaseCompareFunctor, FoldsOnlyAsciiLetters) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool less;
    } cases[] = {
        {L"a", L"B", true},
        {L"B", L"a", false},
        {L"abc", L"ABC", false},
        {L"ABC", L"abc", false},
        {L"ab", L"ABC", true},
        // '_' (0x5F) lies between 'Z' and 'a': folding puts it before 'A'.
        {L"_", L"A", true},
        {L"A", L"_", false},
        // Letters beyond ASCII keep their case: distinct keys.
        {L"\u00C4", L"\u00E4", true},
        {L"\u00E4", L"\u00C4", false},
    };
    NoCaseCompareFunctor less;
    for (const auto& c : cases) EXPECT_EQ(less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(CopyToSets, OrdinalAndCaseFoldedSets) {
    const StringList list{L"Run", L"run", L"RUN", L"Other"};
    StringSet exact{L"pre"};
    CopyToSet(list, exact);
    EXPECT_EQ(exact, (StringSet{L"pre", L"Run", L"run", L"RUN", L"Other"}));

    NoCaseStringSet folded;
    CopyToNoCaseSet(list, folded);
    EXPECT_EQ(folded.size(), 2u);
    EXPECT_EQ(*folded.begin(), L"Other");
    EXPECT_EQ(folded.count(L"rUn"), 1u);
}

// --- Hive files ----------------------------------------------------------

class HiveFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnableProcessPrivilege(L"SeBackupPrivilege"));
        ASSERT_TRUE(EnableProcessPrivilege(L"SeRestorePrivilege"));
        ASSERT_TRUE(RegWriteString(source_.Key(), L"Saved", L"value"));
        ASSERT_TRUE(CreateKey(source_.Key(), L"Child"));
    }
    TempRegKey source_;
    TempDir dir_;
};

TEST_F(HiveFiles, SaveWritesAHiveFileOfTheKey) {
    const std::wstring file = dir_ / L"saved.hiv";
    EXPECT_EQ(SaveRegistryKey(source_.Root(), source_.SubPath(), file), 1);
    const std::string bytes = testsupport::ReadFileBytes(file);
    EXPECT_NE(bytes.find("Saved"), std::string::npos) << "the file holds the key's value";
    EXPECT_EQ(
        SaveRegistryKey(source_.Root(), source_.SubPath() + L"\\missing", dir_ / L"other.hiv"), 0);
    EXPECT_EQ(GetFileAttributesW((dir_ / L"other.hiv").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HiveFiles, RestoreCreatesTheTargetKeyAndReportsTheRestore) {
    const std::wstring file = dir_ / L"saved.hiv";
    ASSERT_EQ(SaveRegistryKey(source_.Root(), source_.SubPath(), file), 1);
    TempRegKey target;
    const std::wstring path = target.SubPath() + L"\\Restored";
    ASSERT_FALSE(KeyExists(target.Root(), path));
    EXPECT_EQ(RestoreRegistryKey(target.Root(), path, file), 1);
    EXPECT_TRUE(KeyExists(target.Root(), path)) << "the target key is created when missing";

    // Wine's RegRestoreKeyW is a stub that reports success and restores
    // nothing; there alone the restored content cannot be checked. Anywhere
    // else a missing value is exactly the failure this test is for.
    if (testsupport::RunningOnWine()) {
        GTEST_SKIP() << "RegRestoreKeyW is a stub under Wine: the restored content is not "
                        "verifiable on this platform";
    }
    std::wstring text;
    EXPECT_TRUE(ReadRegistryString(target.Root(), path, L"Saved", text)) << "the value came back";
    EXPECT_EQ(text, L"value");
    EXPECT_TRUE(KeyExists(target.Root(), path + L"\\Child"));
}

// --- Value names and key names -------------------------------------------

TEST(StoredValueName, EscapesOnlyNamesWithANulOrTheEscapeMarkAndReadsBackEachOne) {
    using namespace std::string_literals;
    struct Case {
        std::wstring name;
        std::wstring stored;
    };
    const Case cases[] = {
        {L"Run1", L"Run1"},
        {L"", L""},
        {L"C:\\tools\\a.exe", L"C:\\tools\\a.exe"},  // backslashes alone stay
        {L"HcNul\0Tail"s, L"HcNul\\0Tail"},
        {L"\0"s, L"\\0"},
        {L"a\\b\0c"s, L"a\\\\b\\0c"},
        // The two characters of the mark in a name without NUL: escaped
        // too, so that they do not read as a NUL.
        {L"HcNul\\0Tail", L"HcNul\\\\0Tail"},
        {L"x\\0", L"x\\\\0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        EXPECT_EQ(StoredValueName(c.name), c.stored);
        std::wstring back = L"untouched";
        ASSERT_EQ(ValueNameOfStored(c.stored, back), 1);
        EXPECT_EQ(back, c.name);
    }
    // No other text stands for a name, and a failure leaves the output.
    for (const std::wstring bad : {L"a\\0\\x", L"a\\0\\", L"\\0\\q", L"a\\b\\0"}) {
        std::wstring back = L"untouched";
        EXPECT_EQ(ValueNameOfStored(bad, back), 0) << testing::PrintToString(bad);
        EXPECT_EQ(back, L"untouched");
    }
}

TEST(StoredValueName, OnlyNamesWithoutANulReachTheWin32Calls) {
    using namespace std::string_literals;
    std::wstring name = L"untouched";
    EXPECT_EQ(Win32ValueNameOfStored(L"HcNul\\0Tail", name), 0);
    EXPECT_EQ(name, L"untouched");
    ASSERT_EQ(Win32ValueNameOfStored(L"HcNul\\\\0Tail", name), 1);
    EXPECT_EQ(name, L"HcNul\\0Tail");
    ASSERT_EQ(Win32ValueNameOfStored(L"Plain", name), 1);
    EXPECT_EQ(name, L"Plain");
}

TEST(RegKeyNativeName, NamesTheKeyALinkLeadsTo) {
    EXPECT_EQ(RegKeyNativeName(HKEY_LOCAL_MACHINE), L"\\REGISTRY\\MACHINE");
    EXPECT_EQ(RegKeyNativeName(HKEY_USERS), L"\\REGISTRY\\USER");
    const std::wstring options =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
    HKEY native = nullptr;
    HKEY wow = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, options.c_str(), 0, KEY_READ, &native),
              ERROR_SUCCESS);
    UniqueRegKey nativeKey(native);
    const std::wstring nativeName = RegKeyNativeName(native);
    EXPECT_EQ(_wcsicmp(nativeName.c_str(), (L"\\REGISTRY\\MACHINE\\" + options).c_str()), 0)
        << testing::PrintToString(nativeName);
    // This platform's 32-bit key is a link to the native one, as on Windows.
    const std::wstring wowPath =
        L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
        L"Options";
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wowPath.c_str(), 0, KEY_READ, &wow), ERROR_SUCCESS);
    UniqueRegKey wowKey(wow);
    EXPECT_EQ(_wcsicmp(RegKeyNativeName(wow).c_str(), nativeName.c_str()), 0);
    EXPECT_EQ(RegKeyNativeName(nullptr), L"");
}
