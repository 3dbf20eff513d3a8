// The rating report document written from hand-made file descriptions and
// load-point rows, read back with pugixml; and the text cleaning every
// written text goes through.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "MainDatabaseFixture.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelUtil/RatingReportDocument.h"
#include "VostrelUtil/XmlText.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

struct FakeSigner : FileDigitalSigData {
    FakeSigner(std::wstring n, std::wstring e, std::wstring t)
        : name(std::move(n)), email(std::move(e)), time(std::move(t)) {}
    const std::wstring& GetName() const override { return name; }
    const std::wstring& GetEMail() const override { return email; }
    const std::wstring& GetSigningTime() const override { return time; }
    std::wstring name, email, time;
};

struct FakeMeta : FileMetaData {
    std::wstring v[10];
    const std::wstring& GetFileVersion() const override { return v[0]; }
    const std::wstring& GetDescription() const override { return v[1]; }
    const std::wstring& GetCopyright() const override { return v[2]; }
    const std::wstring& GetComments() const override { return v[3]; }
    const std::wstring& GetCompanyName() const override { return v[4]; }
    const std::wstring& GetInternalName() const override { return v[5]; }
    const std::wstring& GetLegalTrademarks() const override { return v[6]; }
    const std::wstring& GetOriginalFilename() const override { return v[7]; }
    const std::wstring& GetProductName() const override { return v[8]; }
    const std::wstring& GetProductVersion() const override { return v[9]; }
};

struct FakeFile : FileData {
    std::wstring path = L"C:\\Tools\\tool.exe", name = L"tool.exe", size = L"1.5 KB",
                 created = L"01/02/2023 03:04:05", modified = L"02/03/2023 04:05:06",
                 accessed = L"03/04/2023 05:06:07", md5 = L"aa", sha1 = L"bb", sha256 = L"cc";
    const FakeMeta* meta = nullptr;
    const FakeSigner* signer = nullptr;
    const FakeSigner* counter = nullptr;
    const std::wstring& GetPath() const override { return path; }
    const std::wstring& GetName() const override { return name; }
    const std::wstring& GetSize() const override { return size; }
    const std::wstring& GetCreated() const override { return created; }
    const std::wstring& GetModified() const override { return modified; }
    const std::wstring& GetAccessed() const override { return accessed; }
    const std::wstring& GetMD5() const override { return md5; }
    const std::wstring& GetSHA1() const override { return sha1; }
    const std::wstring& GetSHA256() const override { return sha256; }
    const FileMetaData* GetMetaData() const override { return meta; }
    const FileDigitalSigData* GetDigitalSignature() const override { return signer; }
    const FileDigitalSigData* GetCounterSignature() const override { return counter; }
};

std::vector<std::wstring> ChildNames(pugi::xml_node node) {
    std::vector<std::wstring> names;
    for (pugi::xml_node c : node.children()) names.push_back(c.name());
    return names;
}

std::vector<std::wstring> AttributeNames(pugi::xml_node node) {
    std::vector<std::wstring> names;
    for (pugi::xml_attribute a : node.attributes()) names.push_back(a.name());
    return names;
}

using Names = std::vector<std::wstring>;

}  // namespace

class RatingReport : public MainDatabaseTest {
protected:
    // Saves the document and parses the file back.
    pugi::xml_node Reload(const ZPRReportDocument& report) {
        const std::wstring path = dir / L"report.xml";
        EXPECT_EQ(report.Save(path), 1);
        raw_ = testsupport::ReadFileBytes(path);
        const pugi::xml_parse_result parsed = xml_.load_file(path.c_str());
        EXPECT_TRUE(parsed) << parsed.description();
        return xml_.child(L"ZPRReport");
    }

    // A stored load point read back as the survey reads it.
    LoadPointResultTable& Stored(int type, const std::wstring& name, const std::wstring& command,
                                 const std::wstring& display) {
        const int key = db.AddLoadPointEntry(type, L"", name, command, display);
        EXPECT_GT(key, 0);
        EXPECT_EQ(db.FindLoadPointEntry(key, table_), 1);
        return table_;
    }

    pugi::xml_document xml_;
    std::string raw_;
    LoadPointResultTable table_;
};

TEST_F(RatingReport, FileRecordsWithAndWithoutVersionBlockAndSigners) {
    FakeMeta meta;
    for (int i = 0; i < 10; ++i) meta.v[i] = L"text " + std::to_wstring(i);
    meta.v[3] = L"";  // an empty comment still gets its CDATA section
    FakeSigner signer(L"Kelmar Verozaru", L"sign@kelmar.example", L"04/15/2022 05:20:00");
    FakeSigner counter(L"Time Authority", L"", L"04/15/2022 05:21:00");

    struct Case {
        const char* name;
        const FakeMeta* meta;
        const FakeSigner* signer;
        const FakeSigner* counter;
        std::wstring sha256;
        Names children;
    };
    const Case cases[] = {
        {"version block, signer and counter-signer", &meta, &signer, &counter, L"cc",
         {L"General", L"Details", L"DigitalSig", L"CounterSig"}},
        {"signed without counter-signature", &meta, &signer, nullptr, L"cc",
         {L"General", L"Details", L"DigitalSig"}},
        // A counter-signer without a valid signature is not written.
        {"unsigned", nullptr, nullptr, &counter, L"", {L"General", L"Details"}},
    };
    ZPRReportDocument report;
    std::vector<FakeFile> files(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        files[i].meta = cases[i].meta;
        files[i].signer = cases[i].signer;
        files[i].counter = cases[i].counter;
        files[i].sha256 = cases[i].sha256;
        report.AddFileRecord(&files[i]);
    }
    report.AddFileRecord(nullptr);

    pugi::xml_node root = Reload(report);
    EXPECT_EQ(ChildNames(root), Names{L"FileNodes"});  // lists never used do not appear
    const Names details = {L"Version",      L"Description", L"Copyright", L"Comments",
                           L"CompanyName",  L"InternalName", L"Tradmarks", L"OriginalFileName",
                           L"ProductName",  L"ProductVersion"};
    size_t i = 0;
    for (pugi::xml_node record : root.child(L"FileNodes").children()) {
        ASSERT_LT(i, std::size(cases));
        const Case& c = cases[i++];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::wstring(record.name()), L"Record");
        EXPECT_EQ(AttributeNames(record),
                  (c.sha256.empty() ? Names{L"md5", L"sha1"} : Names{L"md5", L"sha1", L"sha256"}));
        EXPECT_EQ(ChildNames(record), c.children);

        pugi::xml_node general = record.child(L"General");
        EXPECT_EQ(AttributeNames(general),
                  (Names{L"name", L"path", L"size", L"created", L"modified"}));
        EXPECT_EQ(std::wstring(general.attribute(L"modified").value()), L"02/03/2023 04:05:06");

        pugi::xml_node d = record.child(L"Details");
        EXPECT_EQ(ChildNames(d), details);
        int slot = 0;
        for (pugi::xml_node e : d.children()) {
            if (c.meta) {
                ASSERT_EQ(e.first_child().type(), pugi::node_cdata) << slot;
                EXPECT_EQ(std::wstring(e.first_child().value()), c.meta->v[slot]);
            } else {
                EXPECT_FALSE(e.first_child()) << slot;
            }
            ++slot;
        }
        if (c.signer) {
            pugi::xml_node s = record.child(L"DigitalSig");
            EXPECT_EQ(AttributeNames(s), (Names{L"signer-name", L"signer-email", L"signing-time"}));
            EXPECT_EQ(std::wstring(s.attribute(L"signer-email").value()), L"sign@kelmar.example");
        }
        if (c.counter && c.signer) {
            EXPECT_EQ(std::wstring(record.child(L"CounterSig").attribute(L"signer-name").value()),
                      L"Time Authority");
        }
    }
    EXPECT_EQ(i, std::size(cases));
    // An empty CDATA section is written as one.
    EXPECT_NE(raw_.find("<Comments><![CDATA[]]></Comments>"), std::string::npos) << raw_;
    EXPECT_NE(raw_.find("\t\t\t<Details>\n\t\t\t\t<Version />"), std::string::npos) << raw_;
}

TEST_F(RatingReport, EntryRecordsNameTheIndirectionOrTheLoadPoint) {
    FakeFile full, noSha256, noMd5;
    noSha256.sha256 = L"";
    noMd5.md5 = L"";

    IndirectionResultTable indirection;
    const int bho = db.AddLoadPointEntry(LP_BHO, L"", L"{CLSID}", L"", L"shown name");
    ASSERT_GT(bho, 0);
    ASSERT_GT(db.AddIndirectionEntry(bho, L"Helper class", L"C:\\helper.dll"), 0);
    ASSERT_EQ(db.FindIndirectionEntry(1, indirection), 1);
    IndirectionResultTable none;

    struct Case {
        const char* name;
        int type;
        std::wstring display;
        const FileData* file;
        const IndirectionResultTable* indirection;
        Names attributes;
        std::wstring entryName, value;
        Names children;
    };
    const Case cases[] = {
        {"plain with display and file", LP_RUN, L"Tool & <\"x\">", &full, nullptr,
         {L"type", L"name", L"value", L"display"}, L"Tool", L"C:\\tool.exe /q", {L"File"}},
        {"no display name, no SHA-256", LP_RUN, L"", &noSha256, nullptr,
         {L"type", L"name", L"value"}, L"Tool", L"C:\\tool.exe /q", {L"File"}},
        {"file without MD5", LP_RUN, L"", &noMd5, nullptr, {L"type", L"name", L"value"}, L"Tool",
         L"C:\\tool.exe /q", {}},
        {"no file", LP_RUN, L"", nullptr, nullptr, {L"type", L"name", L"value"}, L"Tool",
         L"C:\\tool.exe /q", {}},
        {"indirection: never a display", LP_BHO, L"shown", &full, &indirection,
         {L"type", L"name", L"value"}, L"Helper class", L"C:\\helper.dll", {L"File"}},
        {"empty indirection table is none", LP_RUN, L"", nullptr, &none,
         {L"type", L"name", L"value"}, L"Tool", L"C:\\tool.exe /q", {}},
    };
    ZPRReportDocument report;
    std::vector<LoadPointResultTable> rows(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int key = db.AddLoadPointEntry(cases[i].type, L"S-" + std::to_wstring(i), L"Tool",
                                             L"C:\\tool.exe /q", cases[i].display);
        ASSERT_EQ(db.FindLoadPointEntry(key, rows[i]), 1);
        LoadPointResultRow row;
        rows[i].GetRow(row, 0);
        report.AddEntryRecord(row, cases[i].file, cases[i].indirection);
    }
    report.AddEntryRecord(LoadPointResultRow(), &full, nullptr);  // unbound view: nothing

    pugi::xml_node root = Reload(report);
    EXPECT_EQ(ChildNames(root), Names{L"EntryNodes"});
    size_t i = 0;
    for (pugi::xml_node record : root.child(L"EntryNodes").children()) {
        ASSERT_LT(i, std::size(cases));
        const Case& c = cases[i++];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttributeNames(record), c.attributes);
        EXPECT_EQ(record.attribute(L"type").as_int(), c.type);
        EXPECT_EQ(std::wstring(record.attribute(L"name").value()), c.entryName);
        EXPECT_EQ(std::wstring(record.attribute(L"value").value()), c.value);
        EXPECT_EQ(std::wstring(record.attribute(L"display").value()),
                  c.attributes.size() == 4 ? c.display : L"");
        EXPECT_EQ(ChildNames(record), c.children);
        if (!c.children.empty()) {
            pugi::xml_node f = record.child(L"File");
            EXPECT_EQ(AttributeNames(f), (c.file == &noSha256 ? Names{L"md5", L"sha1"}
                                                              : Names{L"md5", L"sha1", L"sha256"}));
            EXPECT_EQ(std::wstring(f.attribute(L"sha1").value()), L"bb");
        }
    }
    EXPECT_EQ(i, std::size(cases));
    // Escaped as written, not only as parsed back.
    EXPECT_NE(raw_.find("display=\"Tool &amp; &lt;&quot;x&quot;>\""), std::string::npos) << raw_;
}

TEST_F(RatingReport, ListsStandInTheOrderOfFirstUse) {
    FakeFile file;
    LoadPointResultTable& table = Stored(LP_RUN, L"Tool", L"C:\\tool.exe", L"");
    LoadPointResultRow row;
    table.GetRow(row, 0);

    ZPRReportDocument report;
    report.AddVerifyRecord(L"m1", L"s1");
    report.AddFileRecord(&file);
    report.AddVerifyRecord(L"m2", L"");
    report.AddEntryRecord(row, &file, nullptr);
    pugi::xml_node root = Reload(report);
    EXPECT_EQ(ChildNames(root), (Names{L"VerifyNodes", L"FileNodes", L"EntryNodes"}));
    pugi::xml_node second = root.child(L"VerifyNodes").last_child();
    EXPECT_EQ(AttributeNames(second), (Names{L"md5", L"sha1"}));
    EXPECT_EQ(std::wstring(second.attribute(L"md5").value()), L"m2");
    EXPECT_EQ(raw_.rfind("<?xml version=\"1.0\"?>\n<ZPRReport>\n\t<VerifyNodes>\n\t\t<Record ", 0),
              0u)
        << raw_;
}

TEST_F(RatingReport, TextsAreValidXmlInStandardUtf8) {
    // A control character, a lone surrogate half, a non-character and a
    // character outside the basic plane in a version string and a path.
    const std::wstring dirty = std::wstring(L"a\x01" L"b\x1F" L"c\t\xD800" L"d\xFFFE") +
                               L"\xD83D\xDD12" + L"\x00E9]]>end";
    FakeMeta meta;
    meta.v[1] = dirty;
    FakeFile file;
    file.meta = &meta;
    file.path = dirty;
    ZPRReportDocument report;
    report.AddFileRecord(&file);
    pugi::xml_node root = Reload(report);

    const std::wstring clean =
        std::wstring(L"a b c\t\xFFFD" L"d\xFFFD") + L"\xD83D\xDD12" + L"\x00E9]]>end";
    pugi::xml_node record = root.child(L"FileNodes").child(L"Record");
    EXPECT_EQ(std::wstring(record.child(L"General").attribute(L"path").value()), clean);
    // A "]]>" inside splits the CDATA section in two; together they read back whole.
    std::wstring description;
    int sections = 0;
    for (pugi::xml_node part : record.child(L"Details").child(L"Description").children()) {
        EXPECT_EQ(part.type(), pugi::node_cdata);
        description += part.value();
        ++sections;
    }
    EXPECT_EQ(description, clean);
    EXPECT_EQ(sections, 2);

    EXPECT_NE(raw_.find("\xF0\x9F\x94\x92"), std::string::npos);  // one four-byte sequence
    EXPECT_EQ(raw_.find("\xED\xA0"), std::string::npos);          // no encoded halves
    EXPECT_EQ(raw_.find("&#1;"), std::string::npos);
    EXPECT_EQ(raw_.find('\x01'), std::string::npos);
    EXPECT_NE(raw_.find("c&#09;"), std::string::npos);  // a tab in an attribute survives
}

TEST_F(RatingReport, CarriageReturnsSurviveInSectionsAndAttributes) {
    // A reader turns every CR inside a CDATA section into a line feed; the
    // CR goes between two sections as a reference and reads back as written.
    struct Case {
        const char* what;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {"CR LF inside", L"line one\r\nline two"},
        {"a lone CR", L"a\rb"},
        {"CR first and last", L"\rmiddle\r"},
        {"two together", L"x\r\ry"},
        {"no CR", L"plain\ntext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMeta meta;
        meta.v[3] = c.text;
        FakeFile file;
        file.meta = &meta;
        file.path = c.text;
        ZPRReportDocument report;
        report.AddFileRecord(&file);
        pugi::xml_node root = Reload(report);
        pugi::xml_node record = root.child(L"FileNodes").child(L"Record");
        EXPECT_EQ(std::wstring(record.child(L"General").attribute(L"path").value()), c.text);
        std::wstring comments;
        int sections = 0;
        for (pugi::xml_node part : record.child(L"Details").child(L"Comments").children()) {
            if (part.type() == pugi::node_cdata) ++sections;
            comments += part.value();
        }
        EXPECT_EQ(comments, c.text);
        EXPECT_GE(sections, 1);
        EXPECT_EQ(raw_.find('\r'), std::string::npos) << "no raw CR anywhere";
        EXPECT_EQ(raw_.find('\x01'), std::string::npos);
    }
}

TEST(XmlText, CleansWhatXmlCannotHold) {
    struct Case {
        std::wstring in, wide;
        std::string utf8;
    };
    const Case cases[] = {
        {L"plain", L"plain", "plain"},
        {L"", L"", ""},
        {std::wstring(L"a\0b", 3), L"a b", "a b"},
        {L"\x01\x08\x0B\x0C\x0E\x1F", L"      ", "      "},
        {L"\t\n\r", L"\t\n\r", "\t\n\r"},
        {L"\x00E9\x20AC", L"\x00E9\x20AC", "\xC3\xA9\xE2\x82\xAC"},
        {L"\xFFFE\xFFFF", L"\xFFFD\xFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {L"\xFFFD\xFFFC", L"\xFFFD\xFFFC", "\xEF\xBF\xBD\xEF\xBF\xBC"},
        {L"\xD83D\xDD12", L"\xD83D\xDD12", "\xF0\x9F\x94\x92"},
        {L"x\xD83Dy", L"x\xFFFDy", "x\xEF\xBF\xBDy"},        // high half alone
        {L"x\xDD12y", L"x\xFFFDy", "x\xEF\xBF\xBDy"},        // low half alone
        {L"\xDD12\xD83D", L"\xFFFD\xFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // halves reversed
        {L"\xD83D", L"\xFFFD", "\xEF\xBF\xBD"},              // at the end
        {L"\xDBFF\xDFFF", L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TRVUtilities::WideToUtf8(c.wide));
        EXPECT_EQ(XmlSafeText(c.in), c.wide);
        EXPECT_EQ(XmlSafeUtf8(c.in), c.utf8);
    }
}

TEST_F(RatingReport, SavingIntoAMissingFolderFails) {
    ZPRReportDocument report;
    EXPECT_EQ(report.Save(dir / L"missing\\report.xml"), 0);
    EXPECT_EQ(GetFileAttributesW((dir / L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(report.Save(dir / L"report.xml"), 1);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / L"report.xml"),
              "<?xml version=\"1.0\"?>\n<ZPRReport />\n");
}
