// Survey documents are XML 1.0 whatever their texts hold: every field of
// both writers (the survey class and the exported report functions) filled
// with an emoji, control characters, an embedded NUL, broken UTF-16 and a
// non-character, saved, checked character by character and parsed back.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "MainDatabaseFixture.h"
#include "SurveyXmlTestSupport.h"
#include "TRVUtilities/FileInfo.h"
#include "VostrelUtil/FileData.h"
#include "VostrelUtil/SurveyReport.h"
#include "VostrelUtil/SurveyReportInterface.h"

using surveyxml::Attr;
using surveyxml::Child;
using surveyxml::Text;

namespace {

// "A", an emoji (a surrogate pair), "B", U+0001, "C", NUL, "D", a lone high
// surrogate, "E", U+FFFF.
std::wstring Dirty() {
    std::wstring text = L"A";
    text += wchar_t(0xD83D);
    text += wchar_t(0xDE00);
    text += L"B";
    text += wchar_t(0x01);
    text += L"C";
    text += wchar_t(0);
    text += L"D";
    text += wchar_t(0xD800);
    text += L"E";
    text += wchar_t(0xFFFF);
    return text;
}
// What the document holds for it: the emoji as one four-byte sequence, the
// control character and the NUL as spaces (nothing cut), U+FFFD for the rest.
const std::string kClean = "A\xF0\x9F\x98\x80" "B C D\xEF\xBF\xBD" "E\xEF\xBF\xBD";
// How a text read back from the database begins (the database layer may end
// a text at its NUL).
const std::string kStoredStart = "A\xF0\x9F\x98\x80" "B C";

// The same as UTF-8 given by a caller: the emoji once in standard form and
// once as two encoded surrogates, a control character and a NUL.
std::string DirtyUtf8() {
    std::string text = "a\xF0\x9F\x98\x80" "b\xED\xA0\xBD\xED\xB8\x80" "c\x02" "d";
    text += '\0';
    text += "e";
    return text;
}
const std::string kCleanUtf8 = "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80" "c d e";

// Decodes one strict UTF-8 sequence at bytes[i]; -1 when it is not one.
long DecodeUtf8(const std::string& bytes, size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    int extra = 0;
    unsigned long code = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        code = lead & 0x07;
    } else {
        return -1;
    }
    if (i + extra >= bytes.size()) return -1;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
        if ((c & 0xC0) != 0x80) return -1;
        code = (code << 6) | (c & 0x3F);
    }
    static const unsigned long kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF) return -1;
    i += extra + 1;
    return static_cast<long>(code);
}

// XML 1.0's Char production.
bool IsXmlChar(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The first character of the document, written or referenced, that XML 1.0
// does not allow; empty when there is none.
std::string FirstForbiddenCharacter(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t at = i;
        const long code = DecodeUtf8(bytes, i);
        if (code < 0) return "byte " + std::to_string(at) + ": not standard UTF-8";
        if (!IsXmlChar(static_cast<unsigned long>(code)))
            return "byte " + std::to_string(at) + ": character " + std::to_string(code);
        if (code == '&' && bytes.compare(at, 2, "&#") == 0) {
            const bool hex = bytes.compare(at, 3, "&#x") == 0;
            const size_t end = bytes.find(';', at);
            if (end == std::string::npos) return "byte " + std::to_string(at) + ": open reference";
            const std::string digits = bytes.substr(at + (hex ? 3 : 2), end - at - (hex ? 3 : 2));
            const unsigned long referenced = std::stoul(digits, nullptr, hex ? 16 : 10);
            if (!IsXmlChar(referenced))
                return "byte " + std::to_string(at) + ": reference " + bytes.substr(at, end - at + 1);
        }
    }
    return "";
}

// The document's bytes pass the character check and both parsers the system
// uses read them.
void CheckDocument(const std::wstring& path, TiXmlDocument& document) {
    const std::string bytes = testsupport::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(FirstForbiddenCharacter(bytes), "");
    pugi::xml_document strict;
    const pugi::xml_parse_result parsed = strict.load_buffer(bytes.data(), bytes.size());
    EXPECT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
    ASSERT_TRUE(surveyxml::LoadFile(path, document));
}

class FakeSigner : public FileDigitalSigData {
public:
    const std::wstring& GetName() const override { return text_; }
    const std::wstring& GetEMail() const override { return text_; }
    const std::wstring& GetSigningTime() const override { return text_; }

private:
    std::wstring text_ = Dirty();
};

class FakeMeta : public FileMetaData {
public:
    const std::wstring& GetFileVersion() const override { return text_; }
    const std::wstring& GetDescription() const override { return text_; }
    const std::wstring& GetCopyright() const override { return text_; }
    const std::wstring& GetComments() const override { return text_; }
    const std::wstring& GetCompanyName() const override { return text_; }
    const std::wstring& GetInternalName() const override { return text_; }
    const std::wstring& GetLegalTrademarks() const override { return text_; }
    const std::wstring& GetOriginalFilename() const override { return text_; }
    const std::wstring& GetProductName() const override { return text_; }
    const std::wstring& GetProductVersion() const override { return text_; }

private:
    std::wstring text_ = Dirty();
};

// Every text of the file description dirty.
class FakeFile : public FileData {
public:
    const std::wstring& GetPath() const override { return text_; }
    const std::wstring& GetName() const override { return text_; }
    const std::wstring& GetSize() const override { return text_; }
    const std::wstring& GetCreated() const override { return text_; }
    const std::wstring& GetModified() const override { return text_; }
    const std::wstring& GetAccessed() const override { return text_; }
    const std::wstring& GetMD5() const override { return text_; }
    const std::wstring& GetSHA1() const override { return text_; }
    const std::wstring& GetSHA256() const override { return text_; }
    const FileMetaData* GetMetaData() const override { return &meta_; }
    const FileDigitalSigData* GetDigitalSignature() const override { return &signer_; }
    const FileDigitalSigData* GetCounterSignature() const override { return &signer_; }

private:
    std::wstring text_ = Dirty();
    FakeMeta meta_;
    FakeSigner signer_;
};

// Every text element below the element, depth first, with its path.
void CollectTexts(const TiXmlElement* element, const std::string& path,
                  std::vector<std::pair<std::string, std::string>>& out) {
    for (const TiXmlElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string here = path + "/" + e->Value();
        if (!e->FirstChildElement() && e->GetText()) out.emplace_back(here, e->GetText());
        CollectTexts(e, here, out);
    }
}

class SurveyXmlTexts : public MainDatabaseTest {};

}  // namespace

TEST(SurveyXmlCharacters, TheCheckerRefusesWhatXml10Forbids) {
    // The check itself: each of these is refused, the clean text passes.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"encoded surrogates", "a\xED\xA0\xBD\xED\xB8\x80"},
        {"raw control character", "a\x01"},
        {"control character reference", "a&#x01;b"},
        {"decimal NUL reference", "a&#0;b"},
        {"surrogate reference", "&#xD800;"},
        {"overlong form", "\xC0\xAF"},
        {"non-character", "\xEF\xBF\xBF"},
    };
    for (const auto& [what, bytes] : refused) EXPECT_NE(FirstForbiddenCharacter(bytes), "") << what;
    EXPECT_EQ(FirstForbiddenCharacter(kClean + "\t\r\n&#13;&#x1F600;"), "");
}

TEST_F(SurveyXmlTexts, EveryTextOfTheSurveyClassIsXml) {
    const std::wstring dirty = Dirty();
    // A stored change with its process and signers, the texts dirty.
    const int signer = db.AddDigitalSignatureEntry(dirty, dirty, dirty, 1);
    const int counter = db.AddDigitalSignatureEntry(dirty, dirty, dirty, 1);
    db.UpdateDigitalSignatureEntry(signer, counter);
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const int process =
        db.AddProcessEntry(TRVUtilities::TRVFileInfo(std::wstring(system) + L"\\kernel32.dll"),
                           signer, 0);
    ASSERT_GT(process, 0);
    const int key = db.AddLoadPointEntry(1, L"", L"n", L"c", L"");
    const int change = db.AddChangeEventEntry(L"", key, process, 1);
    ASSERT_GT(change, 0);

    VostrelUtil::SurveyReport report;
    VostrelUtil::SurveyRecord record;
    record.SetEntry(key, 1, dirty, dirty);
    record.SetCommandLine(dirty, dirty);
    EXPECT_EQ(record.AddProcessFile(FakeFile()), 1);
    record.AddChangeProcessFile(&db, change);
    ASSERT_EQ(report.AddRecord(record), 1);
    VostrelUtil::SurveyVerifyRecord verify;
    ASSERT_EQ(verify.SetValues(7, 1, DirtyUtf8(), DirtyUtf8()), 1);
    ASSERT_EQ(report.AddVerify(verify), 1);
    const std::wstring path = dir / L"class.xml";
    ASSERT_EQ(report.Save(path), 1);

    TiXmlDocument document;
    ASSERT_NO_FATAL_FAILURE(CheckDocument(path, document));
    const TiXmlElement* rec = Child(document.RootElement(), "Record");
    EXPECT_EQ(Attr(rec, "name"), kClean);
    EXPECT_EQ(Attr(rec, "user_name"), kClean);
    EXPECT_EQ(Attr(Child(rec, "CommandLine"), "value"), kClean);
    EXPECT_EQ(Attr(Child(rec, "CommandLine"), "display_name"), kClean);
    // Every text of the file description, its meta data and both signers.
    std::vector<std::pair<std::string, std::string>> texts;
    CollectTexts(Child(Child(rec, "CommandLine"), "ProcessFile"), "ProcessFile", texts);
    EXPECT_GE(texts.size(), 4u + 3u + 10u + 3u + 3u);
    for (const auto& [where, text] : texts) EXPECT_EQ(text, kClean) << where;
    // The stored signers of the change's process (what the database kept of
    // the text; the emoji whole).
    const TiXmlElement* stored = Child(Child(rec, "ChangeProcessFile"), "DigitalSignature");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Text(Child(stored, "Name")).rfind(kStoredStart, 0), 0u);
    EXPECT_EQ(Text(Child(Child(stored, "CounterSignature"), "EMail")).rfind(kStoredStart, 0), 0u);
    const TiXmlElement* verifyElement = Child(document.RootElement(), "Verify");
    EXPECT_EQ(Text(Child(verifyElement, "MD5")), kCleanUtf8);
    EXPECT_EQ(Text(Child(verifyElement, "SHA1")), kCleanUtf8);
}

TEST_F(SurveyXmlTexts, EveryTextOfTheExportedWriterIsXml) {
    const std::wstring dirty = Dirty();
    const int signer = db.AddDigitalSignatureEntry(dirty, dirty, dirty, 1);
    const int counter = db.AddDigitalSignatureEntry(dirty, dirty, dirty, 1);
    db.UpdateDigitalSignatureEntry(signer, counter);
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring kernel = std::wstring(system) + L"\\kernel32.dll";
    const int process = db.AddProcessEntry(TRVUtilities::TRVFileInfo(kernel), signer, 0);
    ASSERT_GT(process, 0);
    ProcessResultTable rows;
    DigitalSignatureResultTable signerRows, counterRows;
    ASSERT_EQ(db.FindProcessEntry(process, rows, 0), 1);
    ASSERT_EQ(db.FindDigitalSignatureEntry(signer, signerRows), 1);
    ASSERT_EQ(db.FindDigitalSignatureEntry(counter, counterRows), 1);

    VostrelUtil::SurveyReportHandle report = VostrelUtil::CreateSurveyReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(VostrelUtil::AddEntryToSurveyReport(report, 1, 1, dirty, dirty, dirty, &dirty, 3,
                                                  &dirty, &rows, &signerRows, &counterRows),
              1);
    VostrelUtil::SurveyInputData input;
    input.key = 2;
    input.type = 1;
    input.entryName = dirty;
    input.commandLine = kernel;
    input.displayName = dirty;
    input.md5 = DirtyUtf8();
    input.sha1 = DirtyUtf8();
    input.sha256 = DirtyUtf8();
    ASSERT_EQ(input.fileInfo.Fill(kernel), 1);
    VostrelUtil::SignerInfo inputSigner;
    inputSigner.name = inputSigner.email = inputSigner.signingTime = dirty;
    VostrelUtil::SignerList inputCounters(1, inputSigner);
    input.signer = &inputSigner;
    input.counterSigners = &inputCounters;
    EXPECT_EQ(VostrelUtil::AddEntryToSurveyReport(report, input), 1);
    EXPECT_EQ(VostrelUtil::AddVerifyRatingEntryToSurveyReport(report, 3, 1, DirtyUtf8(),
                                                              DirtyUtf8()),
              1);
    const std::wstring path = dir / L"exported.xml";
    ASSERT_EQ(VostrelUtil::SaveSurveyReport(report, path), 1);
    VostrelUtil::CloseSurveyReport(report);

    TiXmlDocument document;
    ASSERT_NO_FATAL_FAILURE(CheckDocument(path, document));
    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* first = Child(root, "Record", 0);
    EXPECT_EQ(Attr(first, "name"), kClean);
    EXPECT_EQ(Attr(first, "user_name"), kClean);
    EXPECT_EQ(Attr(Child(first, "CommandLine"), "display_name"), kClean);
    const TiXmlElement* change = Child(first, "ChangeProcessFile");
    EXPECT_EQ(Attr(change, "last_changed"), kClean);
    EXPECT_EQ(Text(Child(Child(change, "DigitalSignature"), "Name")).rfind(kStoredStart, 0), 0u);
    EXPECT_EQ(Text(Child(Child(Child(change, "DigitalSignature"), "CounterSignature"),
                         "SigningTime"))
                  .rfind(kStoredStart, 0),
              0u);

    const TiXmlElement* second = Child(root, "Record", 1);
    const TiXmlElement* file = Child(Child(second, "CommandLine"), "ProcessFile");
    ASSERT_NE(file, nullptr);
    for (const char* digest : {"MD5", "SHA1", "SHA256"})
        EXPECT_EQ(Text(Child(Child(file, "FileData"), digest)), kCleanUtf8) << digest;
    const TiXmlElement* signature = Child(file, "DigitalSignature");
    for (const char* field : {"Name", "EMail", "SigningTime"}) {
        EXPECT_EQ(Text(Child(signature, field)), kClean) << field;
        EXPECT_EQ(Text(Child(Child(signature, "CounterSignature"), field)), kClean) << field;
    }
    const TiXmlElement* verify = Child(root, "Verify");
    EXPECT_EQ(Text(Child(verify, "MD5")), kCleanUtf8);
    EXPECT_EQ(Text(Child(verify, "SHA1")), kCleanUtf8);
}
