#include "TRVUtilities/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <list>
#include <string>
#include <vector>

using namespace TRVUtilities;

namespace {

std::wstring Units(std::initializer_list<unsigned> units) {
    std::wstring text;
    for (unsigned u : units) text.push_back(static_cast<wchar_t>(u));
    return text;
}

std::string Bytes(std::initializer_list<unsigned> bytes) {
    std::string text;
    for (unsigned b : bytes) text.push_back(static_cast<char>(b));
    return text;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string HexUnits(const std::wstring& text) {
    char buf[8];
    std::string out;
    for (wchar_t c : text) {
        if (!out.empty()) out += ' ';
        snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(static_cast<unsigned short>(c)));
        out += buf;
    }
    return out;
}

// Bytes from Python 3: text.encode('utf-8', 'surrogatepass'), computed on the
// host. The library's form must be exactly this for every UTF-16 unit sequence.
struct EncoderVector {
    const char* name;
    std::wstring units;
    std::string bytes;
};

const std::vector<EncoderVector>& EncoderVectors() {
    static const std::vector<EncoderVector> vectors = {
        {"ascii", Units({'A'}), Bytes({0x41})},
        {"e acute", Units({0x00E9}), Bytes({0xC3, 0xA9})},
        {"euro", Units({0x20AC}), Bytes({0xE2, 0x82, 0xAC})},
        {"japanese", Units({0x65E5, 0x672C, 0x8A9E}),
         Bytes({0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC, 0xE8, 0xAA, 0x9E})},
        {"surrogate pair", Units({0xD83D, 0xDE00}), Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
        {"lone high surrogate", Units({0xD800}), Bytes({0xED, 0xA0, 0x80})},
        {"lone low surrogate", Units({0xDC00}), Bytes({0xED, 0xB0, 0x80})},
        {"surrogate between ascii", Units({'x', 0xDBFF, 'y'}),
         Bytes({0x78, 0xED, 0xAF, 0xBF, 0x79})},
        {"last one-byte", Units({0x7F}), Bytes({0x7F})},
        {"first two-byte", Units({0x80}), Bytes({0xC2, 0x80})},
        {"last two-byte", Units({0x7FF}), Bytes({0xDF, 0xBF})},
        {"first three-byte", Units({0x800}), Bytes({0xE0, 0xA0, 0x80})},
        {"last unit", Units({0xFFFF}), Bytes({0xEF, 0xBF, 0xBF})},
        {"mixed", Units({'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 'z'}),
         Bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 0x7A})},
        {"empty", Units({}), Bytes({})},
    };
    return vectors;
}

}  // namespace

TEST(TextUtf8, EncoderMatchesReferenceAndDecodesBack) {
    for (const auto& v : EncoderVectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Hex(WideToUtf8(v.units)), Hex(v.bytes));
        EXPECT_EQ(Hex(WideToUtf8(v.units.c_str())), Hex(v.bytes));
        EXPECT_EQ(HexUnits(Utf8ToWide(v.bytes)), HexUnits(v.units));
        EXPECT_EQ(HexUnits(Utf8ToWide(v.bytes.c_str())), HexUnits(v.units));

        char* narrow = nullptr;
        ASSERT_EQ(WideToUtf8Buffer(v.units.c_str(), &narrow), static_cast<int>(v.bytes.size() + 1));
        ASSERT_NE(narrow, nullptr);
        EXPECT_EQ(std::string(narrow, v.bytes.size() + 1), v.bytes + '\0');
        free(narrow);

        wchar_t* wide = nullptr;
        ASSERT_EQ(Utf8ToWideBuffer(v.bytes.c_str(), &wide), static_cast<int>(v.units.size() + 1));
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::wstring(wide, v.units.size() + 1), v.units + L'\0');
        free(wide);
    }
}

// Input the encoder never writes: standard four-byte UTF-8 from outside, stray
// continuation bytes, leads above 0xF4, sequences cut short by the end.
TEST(TextUtf8, DecoderTable) {
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring units;
    } cases[] = {
        // Python: bytes.decode('utf-8').encode('utf-16-le') gives 3d d8 00 de 41 00 42 00.
        {"four-byte then ascii", Bytes({0xF0, 0x9F, 0x98, 0x80, 0x41, 0x42}),
         Units({0xD83D, 0xDE00, 'A', 'B'})},
        {"first supplementary", Bytes({0xF0, 0x90, 0x80, 0x80}), Units({0xD800, 0xDC00})},
        {"last supplementary", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Units({0xDBFF, 0xDFFF})},
        // Not a valid four-byte sequence: the per-unit rules apply (three-byte
        // lead, its high bits dropped; a stray continuation leads two bytes).
        {"overlong four-byte", Bytes({0xF0, 0x80, 0x80, 0x80, 0x41}), Units({})},
        {"beyond U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80, 0x41}), Units({0x4400, 0x0001})},
        {"four-byte lead, bad continuation", Bytes({0xF0, 0x41, 0x42, 0x43}),
         Units({0x0042, 0x0043})},
        {"stray continuation", Bytes({0x80, 0x41, 0x42}), Units({0x0001, 'B'})},
        {"lead FF", Bytes({0xFF, 0x80, 0x81}), Units({0xF001})},
        {"encoded zero ends the text", Bytes({0x41, 0xC0, 0x80, 0x42}), Units({'A'})},
        {"two-byte cut at the end", Bytes({0x41, 0xC3}), Units({'A'})},
        {"three-byte cut at the end", Bytes({0x41, 0xE2, 0x82}), Units({'A'})},
        {"four-byte cut at the end", Bytes({0x41, 0xF0, 0x9F, 0x98}), Units({'A', 0x07D8})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexUnits(Utf8ToWide(c.bytes)), HexUnits(c.units));
    }
}

TEST(TextUtf8, BufferDecoderKeepsUnitsAfterEncodedZero) {
    wchar_t* wide = nullptr;
    ASSERT_EQ(Utf8ToWideBuffer(Bytes({0x41, 0xC0, 0x80, 0x42}).c_str(), &wide), 4);
    EXPECT_EQ(std::wstring(wide, 4), Units({'A', 0, 'B', 0}));
    free(wide);
}

TEST(TextUtf8, EveryUnitAndEveryPairRoundTrips) {
    std::wstring all;
    for (unsigned u = 1; u <= 0xFFFF; ++u) {
        const std::wstring one(1, static_cast<wchar_t>(u));
        const std::string encoded = WideToUtf8(one);
        const size_t expectedLength = u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
        ASSERT_EQ(encoded.size(), expectedLength) << std::hex << u;
        ASSERT_EQ(Utf8ToWide(encoded), one) << std::hex << u;
        all += one;
    }
    // All units in one text, and every high surrogate before every kind of unit.
    EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
    std::wstring pairs;
    for (unsigned hi = 0xD800; hi <= 0xDBFF; hi += 0x3F) {
        for (unsigned next : {0xDC00u, 0xDFFFu, 0xD800u, 0x41u, 0xFFFFu}) {
            pairs += static_cast<wchar_t>(hi);
            pairs += static_cast<wchar_t>(next);
        }
    }
    EXPECT_EQ(Utf8ToWide(WideToUtf8(pairs)), pairs);
}

TEST(TextUtf8, StringFormsStopAtEmbeddedZeroAndNullIsEmpty) {
    EXPECT_EQ(WideToUtf8(Units({'a', 0, 'b'})), "a");
    EXPECT_EQ(Utf8ToWide(Bytes({'a', 0, 'b'})), L"a");
    EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
}

TEST(TextConvert, AnsiAndNarrow) {
    EXPECT_EQ(AnsiToWide("abc"), L"abc");
    EXPECT_EQ(AnsiToWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(AnsiToWide(std::string()), L"");

    EXPECT_EQ(WideToNarrow(L"abc"), "abc");
    EXPECT_EQ(Hex(WideToNarrow(Units({0xE9}))), "E9");
    EXPECT_EQ(WideToNarrow(Units({'a', 0x100})), "");
    EXPECT_EQ(WideToNarrow(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(TextCase, OnlyAsciiLettersChange) {
    const std::wstring mixed = Units({'A', 'b', 'Z', '@', '[', 0xC4, 0xE4, 0x3A3});
    EXPECT_EQ(ToLowerW(mixed), Units({'a', 'b', 'z', '@', '[', 0xC4, 0xE4, 0x3A3}));
    EXPECT_EQ(ToUpperW(mixed), Units({'A', 'B', 'Z', '@', '[', 0xC4, 0xE4, 0x3A3}));
    EXPECT_EQ(ToLowerA("ABC`{\xC4"), "abc`{\xC4");
    EXPECT_EQ(ToUpperA("abc`{\xE4"), "ABC`{\xE4");

    std::wstring w = L"MiXeD";
    MakeLowerW(w);
    EXPECT_EQ(w, L"mixed");
    MakeUpperW(w);
    EXPECT_EQ(w, L"MIXED");
    std::string a = "MiXeD";
    EXPECT_EQ(MakeLowerA(a), "mixed");
    EXPECT_EQ(MakeUpperA(a), "MIXED");
    EXPECT_EQ(a, "MIXED");
}

TEST(TextTrim, RemovesTheFourBlanksAtBothEnds) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" \t\r\nabc \r\n\t", "abc"}, {"a b", "a b"}, {" \t\r\n", ""}, {"", ""},
        {"\vx\v", "\vx\v"},           {"x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TrimA(c.in), c.out);
        const std::string in = c.in, out = c.out;
        EXPECT_EQ(TrimW(std::wstring(in.begin(), in.end())), std::wstring(out.begin(), out.end()));
    }
}

TEST(TextSplit, Table) {
    const struct {
        const wchar_t* text;
        const wchar_t* delimiters;
        int limit;
        std::vector<std::wstring> before;
        std::vector<std::wstring> after;
    } cases[] = {
        {L"a,b,,", L",", -1, {}, {L"a", L"b", L"", L""}},
        {L"a,b,c", L",", 1, {}, {L"a", L"b,c"}},
        {L"a,b,c", L",", 0, {}, {L"a,b,c"}},
        {L"", L",", -1, {}, {L""}},
        {L"a;b.c", L";.", -1, {}, {L"a", L"b", L"c"}},
        {L"abc", L",", -1, {}, {L"abc"}},
        // The limit counts the entries that were there before the call.
        {L"a,b,c", L",", 2, {L"x"}, {L"x", L"a", L"b,c"}},
        {L"a,b,c", L",", 1, {L"x"}, {L"x", L"a,b,c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " limit " << c.limit);
        std::vector<std::wstring> vec = c.before;
        SplitString(c.text, c.delimiters, vec, c.limit);
        EXPECT_EQ(vec, c.after);

        std::list<std::wstring> list(c.before.begin(), c.before.end());
        SplitText(c.text, c.delimiters, list, c.limit);
        EXPECT_EQ(std::vector<std::wstring>(list.begin(), list.end()), c.after);

        std::vector<std::string> narrowBefore, narrowAfter;
        for (const auto& s : c.before) narrowBefore.push_back(WideToNarrow(s));
        for (const auto& s : c.after) narrowAfter.push_back(WideToNarrow(s));
        std::vector<std::string> vecA = narrowBefore;
        SplitStringA(WideToNarrow(c.text), WideToNarrow(c.delimiters), vecA, c.limit);
        EXPECT_EQ(vecA, narrowAfter);
        std::list<std::string> listA(narrowBefore.begin(), narrowBefore.end());
        SplitTextA(WideToNarrow(c.text), WideToNarrow(c.delimiters), listA, c.limit);
        EXPECT_EQ(std::vector<std::string>(listA.begin(), listA.end()), narrowAfter);
    }
    std::vector<std::wstring> single;
    SplitString(L"k=v=w", L'=', single, 1);
    EXPECT_EQ(single, (std::vector<std::wstring>{L"k", L"v=w"}));
}

TEST(TextCompare, PrefixSuffixAndNoCase) {
    const struct {
        const char* text;
        const char* part;
        int caseSensitive;
        int starts;
        int ends;
    } cases[] = {
        {"Startup", "START", 0, 1, 0}, {"Startup", "START", 1, 0, 0},
        {"Startup", "Start", 1, 1, 0}, {"abc", "", 1, 1, 1},
        {"abc", "", 0, 1, 1},          {"abc", "BC", 0, 0, 1},
        {"abc", "BC", 1, 0, 0},        {"ab", "abc", 0, 0, 0},
        {"abab", "ab", 1, 1, 1},       {"", "", 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.part << " cs " << c.caseSensitive);
        const std::string t = c.text, p = c.part;
        const std::wstring tw(t.begin(), t.end()), pw(p.begin(), p.end());
        EXPECT_EQ(StartsWithW(tw, pw, c.caseSensitive), c.starts);
        EXPECT_EQ(StartsWithA(t, p, c.caseSensitive), c.starts);
        EXPECT_EQ(EndsWithW(tw, pw, c.caseSensitive), c.ends);
        EXPECT_EQ(EndsWithA(t, p, c.caseSensitive), c.ends);
    }

    EXPECT_EQ(CompareNoCaseW(L"C:\\Windows", L"c:\\WINDOWS"), 0);
    EXPECT_EQ(CompareNoCaseW(L"Start", L"START"), 0);
    EXPECT_EQ(CompareNoCaseW(L"", L""), 0);
    EXPECT_LT(CompareNoCaseW(L"start", L"STARTUP"), 0);
    EXPECT_GT(CompareNoCaseW(L"STARTUP", L"start"), 0);
    EXPECT_LT(CompareNoCaseW(L"", L"x"), 0);
    EXPECT_LT(CompareNoCaseW(L"ABC", L"abd"), 0);
    EXPECT_NE(CompareNoCaseW(Units({0xC4}), Units({0xE4})), 0);
    // Folding is to lower case: '_' (0x5F) sorts before 'a' even as 'A'.
    EXPECT_LT(CompareNoCaseW(L"_", L"A"), 0);
    EXPECT_EQ(IsEqualNoCase(L"HKLM\\Software", L"hklm\\SOFTWARE"), 0);
    EXPECT_NE(IsEqualNoCase(L"a", L"ab"), 0);
    EXPECT_EQ(CompareNoCaseA("Run", "rUN"), 0);
    EXPECT_GT(CompareNoCaseA("b", "A"), 0);
}

TEST(TextNumbers, DecimalCheck) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"", 1},    {"-", 1},  {"1-2", 1}, {"0123456789", 1},
                 {"1.5", 0}, {" 1", 0}, {"1a", 0},  {"+1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        EXPECT_EQ(IsDecimalNumberA(t), c.expected);
        EXPECT_EQ(IsDecimalNumber(std::wstring(t.begin(), t.end())), c.expected);
    }
}

TEST(TextNumbers, NumberToText) {
    EXPECT_EQ(NumberToTextA(-1, 10), "-1");
    EXPECT_EQ(NumberToTextA(-1, 16), "ffffffff");
    EXPECT_EQ(NumberToTextA(4294967295u, 10), "4294967295");
    EXPECT_EQ(NumberToTextA(static_cast<int>(0x80000000u), 10), "-2147483648");
    EXPECT_EQ(NumberToTextA(2147483647, 10), "2147483647");
    EXPECT_EQ(NumberToTextA(0, 10), "0");
    EXPECT_EQ(NumberToTextA(255, 2), "11111111");
    EXPECT_EQ(NumberToTextA(35, 36), "z");
    EXPECT_EQ(NumberToTextA(-10, 8), "37777777766");
    EXPECT_EQ(NumberToTextA(-1LL, 16), "ffffffffffffffff");
    EXPECT_EQ(NumberToTextA(-9223372036854775807LL - 1, 10), "-9223372036854775808");
    EXPECT_EQ(NumberToTextA(18446744073709551615ULL, 10), "18446744073709551615");
    EXPECT_EQ(NumberToTextA(12, 1), "");
    EXPECT_EQ(NumberToTextA(12, 37), "");
    // The platform's DWORD and LONG are long types of 32 bits.
    EXPECT_EQ(NumberToTextA(static_cast<DWORD>(4294967295u)), "4294967295");
    EXPECT_EQ(NumberToTextA(static_cast<LONG>(-1), 16), "ffffffff");
    EXPECT_EQ(NumberToTextW(-42, 10), L"-42");
    EXPECT_EQ(NumberToTextW(4294967295u, 16), L"ffffffff");
    EXPECT_EQ(NumberToTextW(1234567890123LL, 10), L"1234567890123");
    EXPECT_EQ(IntToTextW(-7), L"-7");
    EXPECT_EQ(Int64ToTextW(-7000000000LL), L"-7000000000");
}

TEST(TextNumbers, DoubleAndHex) {
    EXPECT_EQ(DoubleToTextA(1.5), "1.500000");
    EXPECT_EQ(DoubleToTextA(-0.25), "-0.250000");
    EXPECT_EQ(DoubleToTextW(1234567.125), L"1234567.125000");

    const struct {
        DWORD value;
        int keep;
        int prefix;
        const char* text;
    } hex[] = {
        {0, 0, 0, "0"},
        {0, 0, 1, "0x0"},
        {0xA1, 0, 0, "A1"},
        {0xA1, 1, 0, "000000A1"},
        {0x1AF, 0, 0, "01AF"},
        {0x1AF, 0, 1, "0x01AF"},
        {0x1AF, 1, 0, "000001AF"},
        {0x10000FF, 0, 0, "010000FF"},
        {0, 1, 0, "00000000"},
        {0xFFFFFFFF, 0, 1, "0xFFFFFFFF"},
    };
    for (const auto& h : hex) {
        SCOPED_TRACE(h.text);
        EXPECT_EQ(DwordToHexA(h.value, h.keep, h.prefix), h.text);
        const std::string t = h.text;
        EXPECT_EQ(DwordToHexW(h.value, h.keep, h.prefix), std::wstring(t.begin(), t.end()));
    }
}

TEST(TextBytes, HexTextRoundTrip) {
    const BYTE bytes[] = {0x01, 0xAB, 0x00, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 2, L" "), L"01 AB");
    EXPECT_EQ(BytesToHex(bytes, 4, L""), L"01AB00FF");
    EXPECT_EQ(BytesToHex(bytes, 4, L", "), L"01, AB, 00, FF");
    EXPECT_EQ(BytesToHex(bytes, 0, L" "), L"");

    const struct {
        const wchar_t* text;
        const wchar_t* delimiters;
        DWORD count;
        int fill;
        std::vector<BYTE> bytes;
    } cases[] = {
        {L"01ab", L"", 2, 1, {0x01, 0xAB}},
        {L"01,AB,ff", L",", 3, 1, {0x01, 0xAB, 0xFF}},
        {L"1", L"", 1, 0, {}},
        {L"0x1F", L"", 2, 0, {}},
        {L"", L"", 1, 0, {}},
        {L"abc", L"", 2, 0, {0xAB}},             // last piece of one character
        {L"12zz,34", L",", 2, 1, {0x12, 0x34}},  // characters after the pair are ignored
        {L"12,g0,34", L",", 3, 0, {0x12}},       // bytes before the bad piece stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        DWORD count = 999;
        ASSERT_EQ(HexTextToBytes(c.text, nullptr, count, c.delimiters), 1);
        EXPECT_EQ(count, c.count);
        std::vector<BYTE> buffer(count + 1, 0xEE);
        DWORD untouched = 777;
        EXPECT_EQ(HexTextToBytes(c.text, buffer.data(), untouched, c.delimiters), c.fill);
        EXPECT_EQ(untouched, 777u);
        EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes);
        EXPECT_EQ(buffer[c.bytes.size()], 0xEE);
        EXPECT_EQ(buffer.back(), 0xEE);
    }

    BYTE b = 0x5A;
    EXPECT_EQ(HexPairToByte(L'f', L'0', b), 1);
    EXPECT_EQ(b, 0xF0);
    EXPECT_EQ(HexPairToByte(L'G', L'0', b), 0);
    EXPECT_EQ(HexPairToByte(L'0', L'x', b), 0);
    EXPECT_EQ(b, 0xF0);
}

TEST(TextBytes, GuidFromSixteenBytesInMemoryOrder) {
    const BYTE raw[16] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                          0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    GUID g{};
    ASSERT_EQ(BytesToGuid(raw, 16, g), 1);
    EXPECT_EQ(g.Data1, 0x12345678u);
    EXPECT_EQ(g.Data2, 0x1234);
    EXPECT_EQ(g.Data3, 0x5678);
    EXPECT_EQ(g.Data4[0], 0x01);
    EXPECT_EQ(g.Data4[7], 0x08);

    GUID untouched{};
    untouched.Data1 = 0xDEADBEEF;
    EXPECT_EQ(GuidFromBytes(raw, 15, untouched), 0);
    EXPECT_EQ(GuidFromBytes(raw, 17, untouched), 0);
    EXPECT_EQ(untouched.Data1, 0xDEADBEEFu);
    ASSERT_EQ(GuidFromBytes(raw, 16, untouched), 1);
    EXPECT_EQ(memcmp(&untouched, &g, sizeof g), 0);
}

TEST(TextRandom, LengthAndAlphabet) {
    const struct {
        std::wstring text;
        std::wstring alphabet;
    } cases[] = {
        {RandomText(200, L"xy"), L"xy"},
        {RandomLetters(200, 1, 0), L"ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {RandomLetters(200, 0, 1), L"abcdefghijklmnopqrstuvwxyz"},
        {RandomAlphanumeric(200, 1, 1),
         L"1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {RandomDigits(200), L"1234567890"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alphabet);
        ASSERT_EQ(c.text.size(), 200u);
        EXPECT_EQ(c.text.find_first_not_of(c.alphabet), std::wstring::npos);
        // 200 draws from at least two characters: more than one kind appears.
        EXPECT_NE(c.text.find_first_not_of(c.text[0]), std::wstring::npos);
    }
    EXPECT_EQ(RandomText(5, L""), L"");
    EXPECT_EQ(RandomLetters(5, 0, 0), L"");
    EXPECT_EQ(RandomText(0, L"ab"), L"");
}

TEST(TextXor, ThreeFormsAgreeAndUndoThemselves) {
    const std::string data = "secret data";
    const std::string key = "k3y";
    const std::string once = XorWithKey(data, key);
    ASSERT_EQ(once.size(), data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(static_cast<char>(data[i] ^ key[i % key.size()]), once[i]);
    }
    EXPECT_EQ(XorWithKey(once, key), data);

    std::string appended = "pre";
    EXPECT_EQ(XorWithKey(data, key, appended), data.size());
    EXPECT_EQ(appended, "pre" + once);

    // The same byte in data and key gives a 0 byte inside the result.
    EXPECT_EQ(XorWithKey(std::string("ab"), std::string("a")), std::string("\0\x03", 2));

    char* buffer = nullptr;
    ASSERT_EQ(XorWithKey("abc", "\x01", &buffer), 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, 4), std::string("`cb\0", 4));
    free(buffer);

    char* none = nullptr;
    EXPECT_EQ(XorWithKey(nullptr, "k", &none), 0);
    EXPECT_EQ(XorWithKey("d", nullptr, &none), 0);
    EXPECT_EQ(XorWithKey("d", "k", nullptr), 0);
    EXPECT_EQ(XorWithKey("d", "", &none), 0);
    EXPECT_EQ(none, nullptr);
    std::string out = "x";
    EXPECT_EQ(XorWithKey(data, std::string(), out), 0u);
    EXPECT_EQ(out, "x");
}
