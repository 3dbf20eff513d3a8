// The catalog reader's pure parts: the member tags of a catalog's trust list
// and the parts of a program its Authenticode image hash covers, on the
// catalogs and programs made when the tests start (their tags computed by the
// fixture script on the host) and on hand-made DER and PE headers.

#include <gtest/gtest.h>

#include "VostrelUtil/CatalogMembers.h"

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/DerWriter.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

using Bytes = std::vector<BYTE>;

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

Bytes ReadBytes(const std::wstring& path) {
    std::string text = testsupport::ReadFileBytes(path);
    return Bytes(text.begin(), text.end());
}

// "file tag" lines of the fixture script (SHA-1 tags, or those of another
// list it writes).
std::map<std::wstring, std::wstring> ScriptTags(const wchar_t* list = L"catalog-tags.txt") {
    std::map<std::wstring, std::wstring> tags;
    std::istringstream lines(testsupport::ReadFileBytes(Fixture(list)));
    std::string file, tag;
    while (lines >> file >> tag)
        tags[std::wstring(file.begin(), file.end())] = std::wstring(tag.begin(), tag.end());
    return tags;
}

// --- DER by hand -------------------------------------------------------------

using testsupport::der::Cat;
using testsupport::der::Seq;
using testsupport::der::Set;
using testsupport::der::Tlv;

const Bytes kSignedData = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
const Bytes kData = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
const Bytes kCtl = Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x01});
const Bytes kCatalogList = Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0C, 0x01, 0x01});
const Bytes kCatalogMember =
    Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0C, 0x01, 0x02});
const Bytes kCodeSigning = Tlv(0x06, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03});
const Bytes kIndirectData =
    Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04});
const Bytes kNameValue = Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0C, 0x02, 0x01});
const Bytes kPeImageData =
    Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F});
const Bytes kSha1 = Tlv(0x06, {0x2B, 0x0E, 0x03, 0x02, 0x1A});
const Bytes kNull = {0x05, 0x00};
const Bytes kTime = Tlv(0x17, Bytes{'2', '4', '0', '7', '0', '3', '0', '9', '4', '6', '4', '0', 'Z'});

Bytes IndirectData(const Bytes& digest) {
    return Seq({kIndirectData,
                Set({Seq({Seq({kPeImageData, Seq({Tlv(0x03, {0x00})})}),
                          Seq({Seq({kSha1, kNull}), Tlv(0x04, digest)})})})});
}

Bytes NameValue() {
    return Seq({kNameValue, Set({Seq({Tlv(0x1E, {0, 'F'}), Tlv(0x04, {'a', 0, 0, 0})})})});
}

Bytes MemberOf(const Bytes& digest) {
    return Seq({Tlv(0x04, {'A', 0, 0, 0}), Set({NameValue(), IndirectData(digest)})});
}

// A catalog around the fields of a trust list.
Bytes CatalogAround(const Bytes& listFields, const Bytes& contentType = kCtl,
                    const Bytes& outerType = kSignedData) {
    Bytes list = Tlv(0x30, listFields);
    Bytes signedData =
        Seq({Tlv(0x02, {0x01}), Set({}), Seq({contentType, Tlv(0xA0, list)}), Set({})});
    return Seq({outerType, Tlv(0xA0, signedData)});
}

Bytes Fields(const Bytes& members, const Bytes& usage = kCatalogList) {
    return Cat({Seq({usage}), Tlv(0x04, Bytes(16, 0x5B)), kTime, Seq({kCatalogMember, kNull}),
                members});
}

const Bytes kDigestA(20, 0xA1);
const Bytes kDigestB = {0x00, 0x0F, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE,
                        0xF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10};
const std::wstring kTagA = L"A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1A1";
const std::wstring kTagB = L"000FF0123456789ABCDEF00123456789ABCDEF10";

Bytes TwoMembers() {
    return CatalogAround(Fields(Seq({MemberOf(kDigestA), MemberOf(kDigestB)})));
}

}  // namespace

TEST(CatalogDecoder, CatalogsMadeHereListTheirEightMembers) {
    const struct {
        const wchar_t* list;
        std::vector<const wchar_t*> catalogs;
    } kinds[] = {
        {L"catalog-tags.txt",
         {L"catalog-unsigned.cat", L"catalog-kelmar.cat", L"catalog-other.cat",
          L"catalog-expired.cat", L"catalog-forged.cat"}},
        {L"catalog-tags-sha256.txt",
         {L"catalog-sha256-unsigned.cat", L"catalog-sha256-kelmar.cat"}},
    };
    for (const auto& kind : kinds) {
        std::map<std::wstring, std::wstring> script = ScriptTags(kind.list);
        ASSERT_EQ(script.size(), 10u) << "catalog fixtures missing: run through ctest";
        std::vector<std::wstring> expected;
        for (int i = 1; i <= 8; ++i)
            expected.push_back(script[L"catalog-member-" + std::to_wstring(i) + L".exe"]);
        for (const wchar_t* name : kind.catalogs) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
            Bytes bytes = ReadBytes(Fixture(name));
            std::vector<std::wstring> tags;
            ASSERT_EQ(DecodeCatalogMemberTags(bytes.data(), bytes.size(), tags), 1);
            EXPECT_EQ(tags, expected);
        }
    }
}

TEST(CatalogDecoder, HandMadeCatalogs) {
    const Bytes two = TwoMembers();
    Bytes trailing = two;
    trailing.push_back(0x00);
    Bytes longLength = two;
    longLength.insert(longLength.begin() + 1, {0x85, 0, 0, 0, 0});  // five length bytes
    Bytes indefinite = two;
    indefinite[1] = 0x80;
    struct Case {
        const char* name;
        Bytes der;
        int result;
        std::vector<std::wstring> tags;
    } cases[] = {
        {"two members", two, 1, {kTagA, kTagB}},
        {"version and next update",
         CatalogAround(Cat({Tlv(0x02, {0x00}), Seq({kCatalogList}), kTime, kTime,
                            Seq({kCatalogMember, kNull}), Seq({MemberOf(kDigestB)})})),
         1,
         {kTagB}},
        {"no member list", CatalogAround(Fields({})), 1, {}},
        {"extensions but no member list", CatalogAround(Fields(Tlv(0xA0, Seq({})))), 1, {}},
        {"empty member list", CatalogAround(Fields(Seq({}))), 1, {}},
        {"member without attributes", CatalogAround(Fields(Seq({Seq({Tlv(0x04, {'A', 0})})}))), 1,
         {}},
        {"member with a name only",
         CatalogAround(Fields(Seq({Seq({Tlv(0x04, {'A', 0}), Set({NameValue()})}),
                                   MemberOf(kDigestA)}))),
         1,
         {kTagA}},
        {"other usage", CatalogAround(Fields(Seq({MemberOf(kDigestA)}), kCodeSigning)), 0, {}},
        {"content is plain data", CatalogAround(Fields(Seq({MemberOf(kDigestA)})), kData), 0, {}},
        {"not signed data", CatalogAround(Fields(Seq({MemberOf(kDigestA)})), kCtl, kData), 0, {}},
        {"no time", CatalogAround(Cat({Seq({kCatalogList}), Seq({kCatalogMember, kNull})})), 0,
         {}},
        {"empty digest", CatalogAround(Fields(Seq({MemberOf({})}))), 0, {}},
        {"digest longer than any", CatalogAround(Fields(Seq({MemberOf(Bytes(65, 1))}))), 0, {}},
        {"member that is no sequence", CatalogAround(Fields(Seq({Tlv(0x04, {'A', 0})}))), 0, {}},
        {"indirect data without digest",
         CatalogAround(Fields(Seq({Seq({Tlv(0x04, {'A', 0}),
                                        Set({Seq({kIndirectData, Set({Seq({})})})})})}))),
         0,
         {}},
        {"bytes after the catalog", trailing, 0, {}},
        {"five length bytes", longLength, 0, {}},
        {"indefinite length", indefinite, 0, {}},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 't'}, 0, {}},
        {"nothing", Bytes{}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> tags{L"kept"};
        ASSERT_EQ(DecodeCatalogMemberTags(c.der.data(), c.der.size(), tags), c.result);
        std::vector<std::wstring> expected{L"kept"};
        expected.insert(expected.end(), c.tags.begin(), c.tags.end());
        EXPECT_EQ(tags, expected);
    }
    std::vector<std::wstring> tags;
    EXPECT_EQ(DecodeCatalogMemberTags(nullptr, 10, tags), 0);
}

// Every shorter piece of a real signed catalog is refused, and read in place:
// a decoder that ran past the end would fault or read the bytes after it.
TEST(CatalogDecoder, EveryTruncationOfASignedCatalogIsRefused) {
    const Bytes whole = ReadBytes(Fixture(L"catalog-kelmar.cat"));
    ASSERT_GT(whole.size(), 1000u);
    for (size_t length = 0; length < whole.size(); ++length) {
        Bytes piece(whole.begin(), whole.begin() + length);
        std::vector<std::wstring> tags;
        ASSERT_EQ(DecodeCatalogMemberTags(piece.data(), piece.size(), tags), 0) << length;
        ASSERT_TRUE(tags.empty());
    }
}

// Both digests, of programs whose length is a multiple of 8 and of two whose
// length is none (members 7 and 8: hashed as if zeros filled them up).
TEST(PeImageHash, TagsOfProgramsEqualTheFixtureScripts) {
    const struct {
        const wchar_t* list;
        ALG_ID algorithm;
    } kinds[] = {{L"catalog-tags.txt", CALG_SHA1}, {L"catalog-tags-sha256.txt", CALG_SHA_256}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(kind.list)));
        std::map<std::wstring, std::wstring> script = ScriptTags(kind.list);
        ASSERT_EQ(script.size(), 10u) << "catalog fixtures missing: run through ctest";
        for (const auto& [file, expected] : script) {
            SCOPED_TRACE(testing::PrintToString(file));
            HANDLE handle = CreateFileW(Fixture(file).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
            std::wstring tag;
            EXPECT_EQ(PeImageHashTag(handle, kind.algorithm, tag), 1);
            // One pass for both gives the same digests, in the order asked.
            std::vector<std::wstring> both{L"kept"};
            EXPECT_EQ(PeImageHashTags(handle, {CALG_SHA1, CALG_SHA_256}, both), 1);
            CloseHandle(handle);
            EXPECT_EQ(tag, expected);
            ASSERT_EQ(both.size(), 3u);
            EXPECT_EQ(both[0], L"kept");
            EXPECT_EQ(both[kind.algorithm == CALG_SHA1 ? 1 : 2], expected);
        }
        // The members differ only after their last section, and so do their tags.
        EXPECT_NE(script[L"catalog-member-1.exe"], script[L"catalog-member-2.exe"]);
        EXPECT_NE(script[L"catalog-member-7.exe"], script[L"catalog-member-8.exe"]);
    }
    // The odd-sized members are what they claim to be.
    for (const wchar_t* odd : {L"catalog-member-7.exe", L"catalog-member-8.exe"}) {
        EXPECT_NE(testsupport::ReadFileBytes(Fixture(odd)).size() % 8, 0u);
    }
}

namespace {
// The headers of a PE file: "MZ", the PE offset at 0x3C, the signature, a
// file header and an optional header of the given magic with `directories`
// entries, the certificate-table entry (index 4) set.
Bytes PeHeader(uint16_t magic, uint32_t directories, uint32_t tableOffset, uint32_t tableSize) {
    Bytes h(0x400, 0);
    h[0] = 'M';
    h[1] = 'Z';
    const uint32_t pe = 0x80;
    h[0x3C] = pe;
    memcpy(&h[pe], "PE\0\0", 4);
    const uint32_t optional = pe + 24;
    h[optional] = static_cast<BYTE>(magic);
    h[optional + 1] = static_cast<BYTE>(magic >> 8);
    const uint32_t count = optional + (magic == 0x20B ? 108 : 92);
    memcpy(&h[count], &directories, 4);
    const uint32_t entry = optional + (magic == 0x20B ? 112 : 96) + 32;
    memcpy(&h[entry], &tableOffset, 4);
    memcpy(&h[entry + 4], &tableSize, 4);
    return h;
}

std::vector<std::pair<uint64_t, uint64_t>> Pairs(const std::vector<FileRange>& ranges) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const FileRange& r : ranges) out.push_back({r.offset, r.length});
    return out;
}
}  // namespace

TEST(PeImageHash, RangesLeaveOutChecksumCertificateEntryAndTable) {
    // PE32+: optional header at 0x98, checksum at 0xD8, certificate entry at 0x128.
    // PE32: optional header at 0x98, checksum at 0xD8, certificate entry at 0x118.
    Bytes noMz = PeHeader(0x20B, 16, 0, 0);
    noMz[0] = 'X';
    Bytes noSignature = PeHeader(0x20B, 16, 0, 0);
    noSignature[0x81] = 'X';
    Bytes farPe = PeHeader(0x20B, 16, 0, 0);
    farPe[0x3D] = 0x10;  // PE header at 0x1080, past the bytes given
    using R = std::vector<std::pair<uint64_t, uint64_t>>;
    struct Case {
        const char* name;
        Bytes header;
        uint64_t fileSize;
        int result;
        R ranges;
    } cases[] = {
        {"PE32+ without table", PeHeader(0x20B, 16, 0, 0), 5000, 1,
         {{0, 0xD8}, {0xDC, 0x128 - 0xDC}, {0x130, 5000 - 0x130}}},
        {"PE32 without table", PeHeader(0x10B, 16, 0, 0), 5000, 1,
         {{0, 0xD8}, {0xDC, 0x118 - 0xDC}, {0x120, 5000 - 0x120}}},
        {"PE32+ with table at the end", PeHeader(0x20B, 16, 4000, 1000), 5000, 1,
         {{0, 0xD8}, {0xDC, 0x128 - 0xDC}, {0x130, 4000 - 0x130}}},
        {"only four directories", PeHeader(0x20B, 4, 4000, 1000), 5000, 1,
         {{0, 0xD8}, {0xDC, 5000 - 0xDC}}},
        {"table past the end", PeHeader(0x20B, 16, 4500, 1000), 5000, 0, {}},
        {"table inside the headers", PeHeader(0x20B, 16, 0x100, 16), 5000, 0, {}},
        {"unknown magic", PeHeader(0x107, 16, 0, 0), 5000, 0, {}},
        {"no MZ", noMz, 5000, 0, {}},
        {"no PE signature", noSignature, 5000, 0, {}},
        {"PE header past the bytes", farPe, 0x2000, 0, {}},
        {"file shorter than its headers", PeHeader(0x20B, 16, 0, 0), 0x100, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FileRange> ranges{{7, 7}};
        ASSERT_EQ(PeImageHashRanges(c.header.data(), c.header.size(), c.fileSize, ranges),
                  c.result);
        const R expected = c.result ? c.ranges : R{{7, 7}};
        EXPECT_EQ(Pairs(ranges), expected);
    }
    std::vector<FileRange> ranges;
    EXPECT_EQ(PeImageHashRanges(nullptr, 0x400, 5000, ranges), 0);
}

// Zeros after the hashed part only when it runs to the end of a file whose
// length is no multiple of 8 (no certificate table), up to the next multiple.
TEST(PeImageHash, PaddingFillsAFileWithoutTableUpToAMultipleOfEight) {
    struct Case {
        const char* name;
        Bytes header;
        uint64_t fileSize;
        uint32_t padding;
    } cases[] = {
        {"a multiple of 8", PeHeader(0x20B, 16, 0, 0), 5000, 0},
        {"one past a multiple", PeHeader(0x20B, 16, 0, 0), 5001, 7},
        {"three short of one", PeHeader(0x10B, 16, 0, 0), 5005, 3},
        {"seven past a multiple", PeHeader(0x20B, 16, 0, 0), 5007, 1},
        {"only four directories", PeHeader(0x20B, 4, 4000, 1000), 5003, 5},
        {"a table ends the hashed part", PeHeader(0x20B, 16, 4000, 1001), 5001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FileRange> ranges;
        ASSERT_EQ(PeImageHashRanges(c.header.data(), c.header.size(), c.fileSize, ranges), 1);
        EXPECT_EQ(PeImageHashPadding(ranges, c.fileSize), c.padding);
    }
    EXPECT_EQ(PeImageHashPadding({}, 5001), 0u);
}
