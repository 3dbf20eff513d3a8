#include <gtest/gtest.h>

#include <map>

#include "RegistryTestUtil.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/RegistryExport.h"
#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;
using namespace regtest;
using testsupport::TempDir;
using testsupport::TempRegKey;

namespace {

std::string U16(const wchar_t* text, size_t units) {
    return std::string(reinterpret_cast<const char*>(text), units * 2);
}

std::string Sequence(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

TRVRegistryValue Record(const std::wstring& name, const std::wstring& data, DWORD type) {
    TRVRegistryValue record;
    EXPECT_EQ(record.Set(name, data, type), 1) << name;
    return record;
}

// The value entries of a .reg file that reg.exe wrote (UTF-16LE with a
// byte-order mark), keyed by the name part lower-cased; continuation lines
// stay joined with CR LF, as ExportLine writes them.
std::map<std::wstring, std::wstring> ReadExportEntries(const std::wstring& file) {
    const std::string bytes = testsupport::ReadFileBytes(file);
    std::wstring text(bytes.size() / 2, L'\0');
    memcpy(text.data(), bytes.data(), text.size() * 2);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);

    std::map<std::wstring, std::wstring> entries;
    std::wstring entry;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 2;
        if (!entry.empty()) {
            entry += L"\r\n" + line;
        } else if (!line.empty() && (line[0] == L'"' || line[0] == L'@')) {
            entry = line;
        } else {
            continue;
        }
        if (!entry.empty() && entry.back() == L'\\') continue;
        // The name part ends at the first '=' outside the quotes.
        size_t nameEnd = 1;
        if (entry[0] == L'"') {
            while (nameEnd < entry.size() && entry[nameEnd] != L'"') {
                if (entry[nameEnd] == L'\\') ++nameEnd;
                ++nameEnd;
            }
            ++nameEnd;
        }
        std::wstring name = ToLowerW(entry.substr(0, nameEnd));
        entries[name] = name + entry.substr(nameEnd);
        entry.clear();
    }
    return entries;
}

std::wstring NamePart(const TRVRegistryValue& record) {
    return record.GetName().empty() ? L"@" : QuoteRegText(record.GetName());
}

}  // namespace

// --- Export lines against the registry's own export ------------------------
// Deliberate differences from reg.exe, all of them the line format's own:
//  1. Names are held in lower case, so name parts are compared lower-cased.
//  2. A hex value whose last byte reaches column 77 still gets the
//     continuation mark and a line of two spaces.
//  3. Types without a printable form (here REG_DWORD_BIG_ENDIAN) are left out
//     of the listing and so never exported.

namespace {

std::map<std::wstring, std::wstring> ExportWithRegExe(const TempRegKey& key) {
    TempDir dir;
    const std::wstring file = dir / L"export.reg";
    const int rc = testsupport::RunProgram(L"C:\\windows\\system32\\reg.exe export \"HKCU\\" +
                                           key.SubPath() + L"\" \"" + file + L"\" /y");
    EXPECT_EQ(rc, 0) << "reg.exe export";
    return ReadExportEntries(file);
}

}  // namespace

TEST(RegistryExportLine, MatchesRegExeExportOfTheSameKey) {
    TempRegKey tmp;
    const DWORD dword = 0xFFFFFFFF;
    const unsigned long long qword = 0x8000000000000000ull;
    const DWORD bigEndian = 0x01020304;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"DwordValue", REG_DWORD, &dword, sizeof(dword)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"QwordValue", REG_QWORD, &qword, sizeof(qword)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"ShortBinary", REG_BINARY, std::string("\x0a\xff", 2)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"EmptyBinary", REG_BINARY, std::string()));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"LongBinary", REG_BINARY, Sequence(64)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), nullptr, REG_BINARY, Sequence(25)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Expand", REG_EXPAND_SZ, U16(L"%A%", 4)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Multi", REG_MULTI_SZ, U16(L"a\0b\0\0", 5)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Text", REG_SZ, U16(L"q\"u\\o", 6)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"BigEndian", REG_DWORD_BIG_ENDIAN, &bigEndian, 4));

    const auto reference = ExportWithRegExe(tmp);
    ASSERT_EQ(reference.size(), 10u) << "reg.exe wrote every value";
    EXPECT_EQ(reference.count(L"\"bigendian\""), 1u);

    RegistryValueSet records;
    ASSERT_EQ(EnumRegistryValueRecords(tmp.Root(), tmp.SubPath(), records), 9)
        << "every value but the big-endian one";
    for (const auto& record : records) {
        const std::wstring name = NamePart(record);
        auto it = reference.find(name);
        ASSERT_NE(it, reference.end()) << name;
        EXPECT_EQ(record.ExportLine(), it->second) << name;
    }
}

TEST(RegistryExportLine, LastByteAtColumn77KeepsTheContinuationMark) {
    TempRegKey tmp;
    // "@=hex:" and 24 bytes, "ab"=hex: and 23 bytes: both end at column 77.
    ASSERT_TRUE(WriteRaw(tmp.Key(), nullptr, REG_BINARY, Sequence(24)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Ab", REG_BINARY, Sequence(23)));
    const auto reference = ExportWithRegExe(tmp);
    ASSERT_EQ(reference.size(), 2u);

    RegistryValueSet records;
    ASSERT_EQ(RegEnumValueRecords(tmp.Key(), records), 2);
    for (const auto& record : records) {
        const std::wstring name = NamePart(record);
        auto it = reference.find(name);
        ASSERT_NE(it, reference.end()) << name;
        EXPECT_EQ(it->second.find(L"\r\n"), std::wstring::npos) << "reg.exe keeps one line";
        EXPECT_EQ(record.ExportLine(), it->second + L"\\\r\n  ") << name;
    }
}

TEST(RegistryExportLine, FormsOfEachType) {
    struct Case {
        const wchar_t* name;
        const wchar_t* data;
        DWORD type;
        const wchar_t* line;
    } cases[] = {
        {L"", L"x", REG_SZ, L"@=\"x\""},
        {L"a\"b", L"c:\\d", REG_SZ, L"\"a\\\"b\"=\"c:\\\\d\""},
        {L"d", L"4294967295", REG_DWORD, L"\"d\"=dword:ffffffff"},
        {L"d", L"10", REG_DWORD, L"\"d\"=dword:0000000a"},
        {L"d", L"", REG_DWORD, L"\"d\"=dword:00000000"},
        {L"q", L"9223372036854775808", REG_QWORD, L"\"q\"=hex(b):00,00,00,00,00,00,00,80"},
        {L"b", L"0AFF", REG_BINARY, L"\"b\"=hex:0a,ff"},
        {L"b", L"0AF", REG_BINARY, L"\"b\"=hex:0a"},
        {L"n", L"7F", REG_NONE, L"\"n\"=hex(0):7f"},
        {L"e", L"%A%", REG_EXPAND_SZ, L"\"e\"=hex(2):25,00,41,00,25,00,00,00"},
        {L"e", L"\u20ac", REG_EXPAND_SZ, L"\"e\"=hex(2):ac,20,00,00"},
        {L"m", L"a\\0b", REG_MULTI_SZ, L"\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
        {L"m", L"a\\\\b", REG_MULTI_SZ, L"\"m\"=hex(7):61,00,5c,00,62,00,00,00,00,00"},
        {L"m", L"\\xa\\", REG_MULTI_SZ, L"\"m\"=hex(7):61,00,00,00,00,00"},
        {L"m", L"", REG_MULTI_SZ, L"\"m\"=hex(7):00,00,00,00"},
        // Line breaks in a name or in string data must not end the line: an
        // export file is read line by line by the registry import, so raw
        // breaks would let a value inject values and keys of its own. Names
        // take the \r, \n escapes, string data with a control character the
        // hex(1) form.
        {L"a\r\nb", L"x", REG_SZ, L"\"a\\r\\nb\"=\"x\""},
        {L"n", L"a\nb", REG_SZ, L"\"n\"=hex(1):61,00,0a,00,62,00,00,00"},
        {L"n", L"\r", REG_SZ, L"\"n\"=hex(1):0d,00,00,00"},
        {L"t", L"tab\there", REG_SZ,
         L"\"t\"=hex(1):74,00,61,00,62,00,09,00,68,00,65,00,72,00,65,00,00,00"},
        {L"", L"\n", REG_SZ, L"@=hex(1):0a,00,00,00"},
        {L"e\n", L"%A%", REG_EXPAND_SZ, L"\"e\\n\"=hex(2):25,00,41,00,25,00,00,00"},
    };
    for (const auto& c : cases) {
        const std::wstring line = Record(c.name, c.data, c.type).ExportLine();
        EXPECT_EQ(line, c.line) << c.data;
        EXPECT_EQ(line.find_first_of(L"\r\n"), std::wstring::npos) << "one line: " << c.data;
    }
}

// What the lines write, the registry's own import reads back to the same
// names and bytes, and nothing else: an attempted injection stays data.
TEST(RegistryExportLine, ImportReadsControlCharactersBackUnchanged) {
    TempRegKey source;
    const std::wstring injection =
        L"x\"\r\n\"injected\"=\"1\"\r\n[HKEY_CURRENT_USER\\" + source.SubPath() + L"\\Evil]";
    const std::pair<std::wstring, std::wstring> values[] = {
        {L"plain", L"text"},
        {L"data with breaks", injection},
        {L"name\r\n[injected]\r\n\"evil\"=\"1", L"v"},
        {L"lone\rreturn", L"line\nfeed\ttab"},
    };
    RegistryValueSet records;
    std::wstring file = L"\xFEFFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" +
                        source.SubPath() + L"\\Target]\r\n";
    for (const auto& [name, data] : values) {
        TRVRegistryValue record = Record(name, data, REG_SZ);
        file += record.ExportLine() + L"\r\n";
    }
    file += L"\r\n";
    TempDir dir;
    const std::wstring path = dir / L"import.reg";
    ASSERT_TRUE(testsupport::WriteFileBytes(
        path, std::string(reinterpret_cast<const char*>(file.data()), file.size() * 2)));
    ASSERT_EQ(testsupport::RunProgram(L"C:\\windows\\system32\\reg.exe import \"" + path + L"\""),
              0);

    RegistryValueMap imported;
    EXPECT_EQ(EnumRegistryValues(source.Root(), source.SubPath() + L"\\Target", imported, 1),
              static_cast<int>(std::size(values)))
        << "no value more, none less";
    for (const auto& [name, data] : values) {
        auto it = imported.find(ToLowerW(name));
        ASSERT_NE(it, imported.end()) << WideToUtf8(name);
        EXPECT_EQ(it->second, data) << WideToUtf8(name);
    }
    HKEY evil = nullptr;
    EXPECT_NE(RegOpenKeyExW(source.Root(), (source.SubPath() + L"\\Evil").c_str(), 0, KEY_READ,
                            &evil),
              ERROR_SUCCESS);
    if (evil) RegCloseKey(evil);
}

TEST(RegistryExportLine, WrapsAfterColumn77) {
    auto hexOf = [](int count) {
        std::wstring data;
        for (int i = 0; i < count; ++i) data += L"AB";
        return data;
    };
    const std::wstring byte24 = Record(L"", hexOf(24), REG_BINARY).ExportLine();
    const std::wstring firstLine = L"@=hex:" + [] {
        std::wstring s;
        for (int i = 0; i < 24; ++i) s += i ? L",ab" : L"ab";
        return s;
    }();
    EXPECT_EQ(byte24, firstLine + L"\\\r\n  ");
    EXPECT_EQ(Record(L"", hexOf(25), REG_BINARY).ExportLine(), firstLine + L",\\\r\n  ab");

    // A continuation line holds 25 byte texts.
    const std::wstring long100 = Record(L"", hexOf(100), REG_BINARY).ExportLine();
    size_t lineStart = long100.find(L"\r\n") + 2;
    size_t lineEnd = long100.find(L"\r\n", lineStart);
    EXPECT_EQ(lineEnd - lineStart, 2 + 25 * 3 + 1) << "two spaces, 25 texts and commas, mark";
}

// --- Record --------------------------------------------------------------

TEST(TRVRegistryValue, SetChecksTypeAndTextAndLowerCasesTheName) {
    TRVRegistryValue record;
    ASSERT_EQ(record.Set(L"MyValue", L"data", REG_SZ), 1);
    EXPECT_EQ(record.GetName(), L"myvalue");
    EXPECT_EQ(record.GetKey(), L"myvalue");

    struct Case {
        DWORD type;
        const wchar_t* data;
        int accepted;
    } cases[] = {
        {REG_NONE, L"anything", 1},
        {REG_BINARY, L"zz", 1},
        {REG_MULTI_SZ, L"a\\0b", 1},
        {REG_EXPAND_SZ, L"%x%", 1},
        {REG_DWORD, L"4294967295", 1},
        {REG_DWORD, L"", 1},
        {REG_DWORD, L"12345678901", 0},
        {REG_DWORD, L"12a", 0},
        {REG_DWORD_BIG_ENDIAN, L"1", 0},
        {REG_LINK, L"", 0},
        {REG_QWORD, L"18446744073709551615", 1},
        {REG_QWORD, L"123456789012345678901", 0},
        {REG_QWORD, L"1.5", 0},
    };
    for (const auto& c : cases) {
        TRVRegistryValue r = Record(L"Kept", L"old", REG_SZ);
        EXPECT_EQ(r.Set(L"New", c.data, c.type), c.accepted) << c.type << " " << c.data;
        if (c.accepted) {
            EXPECT_EQ(r.GetName(), L"new");
            EXPECT_EQ(r.GetData(), c.data);
            EXPECT_EQ(r.GetType(), c.type);
        } else {
            EXPECT_EQ(r.GetName(), L"kept");
            EXPECT_EQ(r.GetData(), L"old");
            EXPECT_EQ(r.GetType(), static_cast<DWORD>(REG_SZ));
        }
    }
}

TEST(TRVRegistryValue, FormatQuotesNameAndData) {
    EXPECT_EQ(Record(L"c:\\x", L"\"hi\"", REG_SZ).Format(), L"1:\"c:\\\\x\"=\"\\\"hi\\\"\"");
    EXPECT_EQ(Record(L"", L"", REG_NONE).Format(), L"0:\"\"=\"\"");
    EXPECT_EQ(Record(L"Q", L"18446744073709551615", REG_QWORD).Format(),
              L"11:\"q\"=\"18446744073709551615\"");
}

TEST(TRVRegistryValue, ParseReadsFormatBack) {
    const TRVRegistryValue records[] = {
        Record(L"c:\\x", L"\"hi\"", REG_SZ),       Record(L"", L"", REG_NONE),
        Record(L"m", L"a\\0b\\\\c", REG_MULTI_SZ), Record(L"dw", L"4294967295", REG_DWORD),
        Record(L"q\"uote", L"\\", REG_EXPAND_SZ),
        // Line breaks travel escaped; a backslash before an r stays both.
        Record(L"line\r\nbreak", L"a\r\nb\\r\\n", REG_SZ),
    };
    for (const auto& original : records) {
        TRVRegistryValue parsed;
        ASSERT_EQ(parsed.Parse(original.Format()), 1) << original.Format();
        EXPECT_EQ(parsed, original);
        EXPECT_EQ(parsed.GetName(), original.GetName());
        EXPECT_EQ(parsed.GetType(), original.GetType());
    }
    TRVRegistryValue upper;
    ASSERT_EQ(upper.Parse(L"1:\"Name\"=\"x\""), 1);
    EXPECT_EQ(upper.GetName(), L"name");
}

TEST(TRVRegistryValue, ParseRefusesMalformedTextAndKeepsTheRecord) {
    const wchar_t* texts[] = {
        L"1: \"n\"=\"d\"",   // space after the colon
        L"1:\"n\"=\"d\" ",   // something after the data
        L"1\"n\"=\"d\"",     // no colon
        L"1:\"n\"\"d\"",     // no equals sign
        L"1:\"n\"=\"d",      // data never closed
        L"1:\"n=\"d\"",      // name swallows the rest
        L"1:\"n\"=\"d\\\"",  // escaped closing quote
        L"x:\"n\"=\"d\"",    // type not a number
        L"5:\"n\"=\"d\"",    // type Set refuses
        L"-1:\"n\"=\"d\"",   // passes the number test, no such type
        L"4:\"n\"=\"12a\"",  // DWORD text Set refuses
        L"",
    };
    for (const wchar_t* text : texts) {
        TRVRegistryValue record = Record(L"kept", L"old", REG_SZ);
        EXPECT_EQ(record.Parse(text), 0) << text;
        EXPECT_EQ(record.GetName(), L"kept") << text;
        EXPECT_EQ(record.GetData(), L"old") << text;
    }
    TRVRegistryValue emptyType;
    EXPECT_EQ(emptyType.Parse(L":\"n\"=\"d\""), 1) << "an empty type is 0";
    EXPECT_EQ(emptyType.GetType(), 0u);
}

TEST(TRVRegistryValue, EqualityIgnoresNamesAndOrderIsByKeyDescending) {
    EXPECT_EQ(Record(L"a", L"1", REG_DWORD), Record(L"b", L"1", REG_DWORD));
    EXPECT_NE(Record(L"a", L"1", REG_DWORD), Record(L"a", L"1", REG_SZ));
    EXPECT_NE(Record(L"a", L"1", REG_SZ), Record(L"a", L"2", REG_SZ));

    RegistryValueSet set;
    for (const wchar_t* name : {L"b", L"A", L"c", L"a"}) set.insert(Record(name, L"x", REG_SZ));
    std::vector<std::wstring> keys;
    for (const auto& r : set) keys.push_back(r.GetKey());
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"c", L"b", L"a"}));
}

// --- Conversions ---------------------------------------------------------

TEST(RegistryDataToText, PrintableFormsOfRawData) {
    const DWORD dword = 0xFFFFFFFF;
    const unsigned long long qword = 0x8000000000000000ull;
    struct Case {
        const char* what;
        DWORD type;
        std::string bytes;
        int skipNuls;
        bool printable;
        std::wstring text;
    } cases[] = {
        {"sz up to nul", REG_SZ, U16(L"ab\0cd\0", 6), 0, true, L"ab"},
        {"sz skipping nuls", REG_SZ, U16(L"ab\0cd\0", 6), 1, true, L"abcd"},
        {"sz without terminator", REG_SZ, U16(L"abc", 3), 0, true, L"abc"},
        {"expand sz", REG_EXPAND_SZ, U16(L"%A%\0", 4), 0, true, L"%A%"},
        {"multi", REG_MULTI_SZ, U16(L"a\0b\\c\0\0", 7), 0, true, L"a\\0b\\\\c"},
        {"multi with leading nul", REG_MULTI_SZ, U16(L"\0a\0\0", 4), 1, true, L"\\0a"},
        {"dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4), 0, true,
         L"4294967295"},
        {"short dword", REG_DWORD, std::string("\x01\x01", 2), 0, true, L"257"},
        {"qword", REG_QWORD, std::string(reinterpret_cast<const char*>(&qword), 8), 1, true,
         L"9223372036854775808"},
        {"binary", REG_BINARY, std::string("\x0a\xff", 2), 0, true, L"0AFF"},
        {"none", REG_NONE, std::string("\x01", 1), 1, true, L"01"},
        {"empty dword", REG_DWORD, std::string(), 0, true, L""},
        {"empty binary", REG_BINARY, std::string(), 1, true, L""},
        {"big endian", REG_DWORD_BIG_ENDIAN, std::string(4, '\1'), 0, false, L"unchanged"},
        {"link", REG_LINK, U16(L"x", 1), 1, false, L"unchanged"},
    };
    for (const auto& c : cases) {
        std::wstring text = L"unchanged";
        EXPECT_EQ(RegistryDataToText(c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                                     static_cast<DWORD>(c.bytes.size()), c.skipNuls, text),
                  c.printable)
            << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST(RegistryDataToText, BufferHelpersStopWhereTheyShould) {
    const std::wstring data(L"ab\0c\\d\0\0e", 9);
    EXPECT_EQ(BufferToText(data.data(), 18), L"ab");
    EXPECT_EQ(BufferToText(data.data(), 3), L"a") << "at most size / 2 units";
    EXPECT_EQ(BufferToString(data.data(), 0), L"");
    EXPECT_EQ(BufferToTextSkippingNuls(data.data(), 18), L"abc\\de");
    EXPECT_EQ(MultiStringToText(data.data(), 18), L"ab\\0c\\\\d");
    EXPECT_EQ(JoinMultiString(data.data(), 6), L"ab") << "a nul at the size limit adds nothing";
}

TEST(RegistryDataToText, TypeNamesAndQuoting) {
    const std::pair<DWORD, const wchar_t*> names[] = {
        {1, L"REG_SZ"},       {2, L"REG_EXPAND_SZ"}, {3, L"REG_BINARY"}, {4, L"REG_DWORD"},
        {7, L"REG_MULTI_SZ"}, {11, L"REG_QWORD"},    {0, L"REG_NONE"},   {5, L"REG_NONE"},
        {6, L"REG_NONE"},     {12, L"REG_NONE"},
    };
    for (const auto& [type, name] : names) EXPECT_EQ(GetRegistryTypeName(type), name) << type;
    EXPECT_EQ(QuoteRegText(L"a\"b\\c"), L"\"a\\\"b\\\\c\"");
    EXPECT_EQ(QuoteRegText(L""), L"\"\"");
    EXPECT_EQ(QuoteRegText(L"a\r\nb"), L"\"a\\r\\nb\"");
}

// --- Reading from the registry -------------------------------------------

TEST(RegReadValue, ReadsOneValueIntoARecord) {
    TempRegKey tmp;
    const DWORD bigEndian = 1;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Text", REG_SZ, U16(L"ab\0cd\0", 6)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Empty", REG_BINARY, std::string()));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Big", REG_DWORD_BIG_ENDIAN, &bigEndian, 4));

    TRVRegistryValue record;
    ASSERT_EQ(RegReadValue(tmp.Key(), L"Text", record), 1);
    EXPECT_EQ(record.GetData(), L"ab");
    EXPECT_EQ(record.GetName(), L"text");

    ASSERT_EQ(ReadRegistryValue(tmp.Root(), tmp.SubPath(), L"Empty", record), 1);
    EXPECT_EQ(record.GetData(), L"");
    EXPECT_EQ(record.GetType(), static_cast<DWORD>(REG_BINARY));

    TRVRegistryValue kept = Record(L"kept", L"old", REG_SZ);
    EXPECT_EQ(RegReadValue(tmp.Key(), L"Big", kept), 1) << "read, though the record refuses it";
    EXPECT_EQ(kept.GetName(), L"kept");
    EXPECT_EQ(RegReadValue(tmp.Key(), L"Missing", kept), 0);
    EXPECT_EQ(ReadRegistryValue(tmp.Root(), tmp.SubPath() + L"\\missing", L"Text", kept), 0);
    EXPECT_EQ(kept.GetData(), L"old");
}

TEST(RegEnumValues, ListsPrintableValuesWithoutReplacingEntries) {
    TempRegKey tmp;
    const DWORD one = 1;
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Text", REG_SZ, U16(L"ab\0cd\0", 6)));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Number", REG_DWORD, &one, 4));
    ASSERT_TRUE(WriteRaw(tmp.Key(), L"Big", REG_DWORD_BIG_ENDIAN, &one, 4));
    ASSERT_TRUE(WriteRaw(tmp.Key(), nullptr, REG_SZ, U16(L"default", 8)));

    RegistryValueSet records;
    EXPECT_EQ(RegEnumValueRecords(tmp.Key(), records), 3);
    EXPECT_EQ(EnumRegistryValueRecords(tmp.Root(), tmp.SubPath(), records), 3)
        << "listing again adds nothing";
    std::map<std::wstring, std::wstring> byName;
    for (const auto& r : records) byName[r.GetName()] = r.GetData();
    EXPECT_EQ(byName, (std::map<std::wstring, std::wstring>{
                          {L"", L"default"}, {L"number", L"1"}, {L"text", L"abcd"}}));

    RegistryValueMap values{{L"Text", L"kept"}};
    EXPECT_EQ(RegEnumValues(tmp.Key(), values, 0), 3);
    EXPECT_EQ(values, (RegistryValueMap{{L"", L"default"}, {L"Number", L"1"}, {L"Text", L"kept"}}));

    RegistryValueMap lower;
    EXPECT_EQ(EnumRegistryValues(tmp.Root(), tmp.SubPath(), lower, 1), 3);
    EXPECT_EQ(lower.count(L"number"), 1u);
    EXPECT_EQ(EnumRegistryValues(tmp.Root(), tmp.SubPath() + L"\\missing", lower, 1), 0);
}

TEST(RegEnumValues, AnEmptyKeyListsNothing) {
    TempRegKey tmp;
    RegistryValueSet records;
    EXPECT_EQ(RegEnumValueRecords(tmp.Key(), records), 0);
    RegistryValueMap values;
    EXPECT_EQ(RegEnumValues(tmp.Key(), values, 0), 0);
}

TEST(RegEnumValues, ListingsEndWhenTheKeyFailsAtEveryIndex) {
    // A handle to a deleted key answers every index with an error; the
    // listings must stop rather than walk all 2^32 indexes.
    TempRegKey tmp;
    HKEY doomed = nullptr;
    ASSERT_EQ(RegCreateKeyExW(tmp.Key(), L"Doomed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &doomed,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_TRUE(WriteRaw(doomed, L"v", REG_SZ, U16(L"x", 2)));
    ASSERT_TRUE(CreateKey(doomed, L"Child"));
    ASSERT_EQ(RegDeleteTreeW(tmp.Key(), L"Doomed"), ERROR_SUCCESS);

    RegistryValueSet records;
    EXPECT_EQ(RegEnumValueRecords(doomed, records), 0);
    RegistryValueMap values;
    EXPECT_EQ(RegEnumValues(doomed, values, 0), 0);
    StringList names;
    EXPECT_EQ(RegEnumSubKeys(doomed, names), 0);
    RegCloseKey(doomed);
}
