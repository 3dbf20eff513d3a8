// The survey report document: the class writer's builders (abandoned and
// detached builders, the digest, meta data and signer rules, change events
// without a process) and the exported report functions (handle checks and
// their messages, the installation id, optional arguments, and the
// differences between the writers as a table).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MainDatabaseFixture.h"
#include "SurveyXmlTestSupport.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelUtil/FileData.h"
#include "VostrelUtil/LibraryLastError.h"
#include "VostrelUtil/SurveyReport.h"
#include "VostrelUtil/SurveyReportInterface.h"
#include "VostrelUtil/VostrelSurvey.h"

using surveyxml::Attr;
using surveyxml::AttributeNames;
using surveyxml::Child;
using surveyxml::CountChildren;
using surveyxml::Text;

namespace {

constexpr int kService = 12;
const wchar_t kVostrelKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
const wchar_t kInstallId[] = L"{3D63BF2C-8D24-407d-A1A9-6A134749A18A}";

std::string U8(const std::wstring& text) { return TRVUtilities::WideToUtf8(text); }

std::string Lower(std::string text) { return TRVUtilities::ToLowerA(text); }

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

class FakeSigner : public FileDigitalSigData {
public:
    FakeSigner(const wchar_t* name) : name_(name) {}
    const std::wstring& GetName() const override { return name_; }
    const std::wstring& GetEMail() const override { return email_; }
    const std::wstring& GetSigningTime() const override { return time_; }

private:
    std::wstring name_, email_ = L"a@b.test", time_ = L"2020-01-01 00:00:00";
};

class FakeMeta : public FileMetaData {
public:
    FakeMeta() { texts_[1] = std::wstring(L"Desc") + wchar_t(2) + L"ription"; }
    const std::wstring& GetFileVersion() const override { return texts_[0]; }
    const std::wstring& GetDescription() const override { return texts_[1]; }
    const std::wstring& GetCopyright() const override { return texts_[2]; }
    const std::wstring& GetComments() const override { return texts_[3]; }
    const std::wstring& GetCompanyName() const override { return texts_[4]; }
    const std::wstring& GetInternalName() const override { return texts_[5]; }
    const std::wstring& GetLegalTrademarks() const override { return texts_[6]; }
    const std::wstring& GetOriginalFilename() const override { return texts_[7]; }
    const std::wstring& GetProductName() const override { return texts_[8]; }
    const std::wstring& GetProductVersion() const override { return texts_[9]; }

private:
    std::wstring texts_[10];
};

// A file description with every part chosen by the test.
class FakeFile : public FileData {
public:
    const std::wstring& GetPath() const override { return path; }
    const std::wstring& GetName() const override { return name; }
    const std::wstring& GetSize() const override { return size; }
    const std::wstring& GetCreated() const override { return created; }
    const std::wstring& GetModified() const override { return created; }
    const std::wstring& GetAccessed() const override { return created; }
    const std::wstring& GetMD5() const override { return md5; }
    const std::wstring& GetSHA1() const override { return sha1; }
    const std::wstring& GetSHA256() const override { return sha256; }
    const FileMetaData* GetMetaData() const override { return meta; }
    const FileDigitalSigData* GetDigitalSignature() const override { return signer; }
    const FileDigitalSigData* GetCounterSignature() const override { return counter; }

    std::wstring path = L"C:\\x\\f.exe", name = L"f.exe", size = L"1 KB",
                 created = L"01/02/2020 03:04:05", md5, sha1, sha256;
    const FileMetaData* meta = nullptr;
    const FileDigitalSigData* signer = nullptr;
    const FileDigitalSigData* counter = nullptr;
};

// Saves and re-reads a report of the class writer.
void Reload(VostrelUtil::SurveyReport& report, const testsupport::TempDir& dir,
            TiXmlDocument& document) {
    const std::wstring path = dir / testsupport::UniqueName(L"report") + L".xml";
    ASSERT_EQ(report.Save(path), 1);
    ASSERT_TRUE(surveyxml::LoadFile(path, document));
}

void Reload(VostrelUtil::SurveyReportHandle handle, const testsupport::TempDir& dir,
            TiXmlDocument& document) {
    const std::wstring path = dir / testsupport::UniqueName(L"report") + L".xml";
    ASSERT_EQ(VostrelUtil::SaveSurveyReport(handle, path), 1);
    ASSERT_TRUE(surveyxml::LoadFile(path, document));
}

// The installation id present for the life of the object.
class InstallId {
public:
    explicit InstallId(const std::wstring& id) {
        TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, kVostrelKey);
        EXPECT_EQ(TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kVostrelKey, kInstallId, id),
                  1);
    }
    ~InstallId() { TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kVostrelKey, kInstallId); }
};

}  // namespace

// ---- The class writer --------------------------------------------------------------

TEST(SurveyReportDocument, EmptyReportAndBuildersThatNeverReachIt) {
    testsupport::TempDir dir;
    VostrelUtil::SurveyReport report;
    {
        VostrelUtil::SurveyRecord abandoned;
        abandoned.SetEntry(1, 1, L"lost", L"");
        abandoned.SetCommandLine(L"lost.exe", L"");
        VostrelUtil::SurveyVerifyRecord verify;
        verify.SetValues(1, 1, "a", "b");
    }
    VostrelUtil::SurveyRecord withoutCommandLine;
    FakeFile file;
    EXPECT_EQ(withoutCommandLine.AddProcessFile(file), 0);
    EXPECT_EQ(withoutCommandLine.AddChangeProcessFile(nullptr, 1), 0);

    TiXmlDocument document;
    Reload(report, dir, document);
    const TiXmlElement* root = document.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Value(), "VostrelSurvey");
    EXPECT_EQ(AttributeNames(root), "version");
    EXPECT_EQ(Attr(root, "version"), "2.3.4");
    EXPECT_EQ(root->FirstChildElement(), nullptr);

    // A path outside the ANSI code page is written under its own name.
    const std::wstring wide = dir / L"r\u00e9sum\u00e9 \u6e2c\u5b9a.xml";
    ASSERT_EQ(report.Save(wide), 1);
    TiXmlDocument reread;
    ASSERT_TRUE(surveyxml::LoadFile(wide, reread));
    EXPECT_EQ(AttributeNames(reread.RootElement()), "version");

    // An attached builder is attached once; after Reset there is nothing to save to.
    VostrelUtil::SurveyRecord record;
    record.SetEntry(5, 1, L"kept", L"");
    EXPECT_EQ(report.AddRecord(record), 1);
    EXPECT_EQ(report.AddRecord(record), 0);
    report.Reset();
    EXPECT_EQ(report.Save(dir / L"none.xml"), 0);
    EXPECT_EQ(GetFileAttributesW((dir / L"none.xml").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(SurveyReportDocument, EntryTextsAreSanitisedAndEmptyOnesLeftOut) {
    testsupport::TempDir dir;
    VostrelUtil::SurveyReport report;
    VostrelUtil::SurveyRecord record;
    const std::wstring name = std::wstring(L"a") + wchar_t(1) + L"b\tc" + wchar_t(31) + L"d";
    record.SetEntry(3, 1, name, L"");
    record.SetCommandLine(std::wstring(L"x.exe") + wchar_t(8), L"");
    report.AddRecord(record);
    VostrelUtil::SurveyRecord second;
    second.SetEntry(4, 1, L"n", std::wstring(L"u") + wchar_t(11));
    second.SetCommandLine(L"y.exe", std::wstring(L"shown") + wchar_t(12));
    report.AddRecord(second);

    TiXmlDocument document;
    Reload(report, dir, document);
    const TiXmlElement* first = Child(document.RootElement(), "Record", 0);
    EXPECT_EQ(AttributeNames(first), "type,name,key");
    EXPECT_EQ(Attr(first, "name"), "a b\tc d");
    EXPECT_EQ(AttributeNames(Child(first, "CommandLine")), "value");
    EXPECT_EQ(Attr(Child(first, "CommandLine"), "value"), "x.exe ");
    const TiXmlElement* other = Child(document.RootElement(), "Record", 1);
    EXPECT_EQ(Attr(other, "user_name"), "u ");
    EXPECT_EQ(Attr(Child(other, "CommandLine"), "display_name"), "shown ");
}

TEST(SurveyReportDocument, DigestMetaDataAndSignerRulesOfAFileDescription) {
    const FakeSigner signer(L"Signer");
    const FakeSigner counter(L"Counter");
    const FakeMeta meta;
    struct Case {
        const char* what;
        std::wstring md5, sha1, sha256;
        const FileMetaData* meta;
        const FileDigitalSigData* signer;
        const FileDigitalSigData* counter;
        const char* fileDataChildren;
        int metaData;
        int signatures;  // DigitalSignature elements
        int counters;    // CounterSignature elements inside it
    };
    const std::vector<Case> cases = {
        {"all digests", L"m", L"s", L"h", nullptr, nullptr, nullptr,
         "Size,Created,Modified,Accessed,MD5,SHA1,SHA256", 0, 0, 0},
        {"no SHA-256 still writes all three", L"m", L"s", L"", nullptr, nullptr, nullptr,
         "Size,Created,Modified,Accessed,MD5,SHA1,SHA256", 0, 0, 0},
        {"MD5 without SHA-1 writes none", L"m", L"", L"h", nullptr, nullptr, nullptr,
         "Size,Created,Modified,Accessed", 0, 0, 0},
        {"meta data and a signer with its counter-signer", L"", L"", L"", &meta, &signer,
         &counter, "Size,Created,Modified,Accessed", 1, 1, 1},
        {"a counter-signer without a signer is not written", L"", L"", L"", nullptr, nullptr,
         &counter, "Size,Created,Modified,Accessed", 0, 0, 0},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFile file;
        file.md5 = c.md5;
        file.sha1 = c.sha1;
        file.sha256 = c.sha256;
        file.meta = c.meta;
        file.signer = c.signer;
        file.counter = c.counter;
        VostrelUtil::SurveyReport report;
        VostrelUtil::SurveyRecord record;
        record.SetEntry(1, 1, L"n", L"");
        record.SetCommandLine(L"c", L"");
        EXPECT_EQ(record.AddProcessFile(file), 1);
        report.AddRecord(record);

        TiXmlDocument document;
        Reload(report, dir, document);
        const TiXmlElement* process =
            Child(Child(Child(document.RootElement(), "Record"), "CommandLine"), "ProcessFile");
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(AttributeNames(process), "path,name");
        std::string children;
        for (const TiXmlElement* e = Child(process, "FileData")->FirstChildElement(); e;
             e = e->NextSiblingElement()) {
            children += std::string(children.empty() ? "" : ",") + e->Value();
        }
        EXPECT_EQ(children, c.fileDataChildren);
        EXPECT_EQ(CountChildren(process, "MetaData"), c.metaData);
        if (c.metaData) {
            const TiXmlElement* m = Child(process, "MetaData");
            EXPECT_EQ(CountChildren(m, nullptr), 10);
            EXPECT_EQ(Text(Child(m, "Description")), "Desc ription");
        }
        EXPECT_EQ(CountChildren(process, "DigitalSignature"), c.signatures);
        const TiXmlElement* signature = Child(process, "DigitalSignature");
        EXPECT_EQ(CountChildren(signature, "CounterSignature"), c.counters);
        if (c.counters) {
            EXPECT_EQ(Text(Child(Child(signature, "CounterSignature"), "Name")), "Counter");
        }
    }
}

class SurveyChangeProcess : public MainDatabaseTest {};

TEST_F(SurveyChangeProcess, AMissingProcessLeavesAnEmptyElementAndAMissingEventNone) {
    const int key = db.AddLoadPointEntry(1, L"", L"n", L"c", L"");
    const int change = db.AddChangeEventEntry(L"2010-01-01 09:00:00", key, 4242, 1);
    ASSERT_GT(change, 0);
    testsupport::TempDir out;
    VostrelUtil::SurveyReport report;
    VostrelUtil::SurveyRecord record;
    record.SetEntry(key, 1, L"n", L"");
    record.SetCommandLine(L"c", L"");
    EXPECT_EQ(record.AddChangeProcessFile(&db, change), 0);
    EXPECT_EQ(record.AddChangeProcessFile(&db, change + 100), 0);
    report.AddRecord(record);
    TiXmlDocument document;
    Reload(report, out, document);
    const TiXmlElement* rec = Child(document.RootElement(), "Record");
    ASSERT_EQ(CountChildren(rec, "ChangeProcessFile"), 1);
    EXPECT_EQ(AttributeNames(Child(rec, "ChangeProcessFile")), "");
    EXPECT_EQ(Child(rec, "ChangeProcessFile")->FirstChildElement(), nullptr);
}

// ---- The exported functions ----------------------------------------------------------

TEST(SurveyReportInterface, HandleChecksRejectNullAndInvalidHandles) {
    TiXmlDocument empty;
    TiXmlDocument otherRoot;
    otherRoot.LinkEndChild(new TiXmlElement("ZPRReport"));
    const VostrelUtil::SurveyInputData input;
    using Call = std::function<long(VostrelUtil::SurveyReportHandle)>;
    const std::vector<std::pair<const char*, Call>> calls = {
        {"entry from arguments",
         [](VostrelUtil::SurveyReportHandle h) {
             return VostrelUtil::AddEntryToSurveyReport(h, 1, 1, L"n", L"c", L"", nullptr, -1,
                                                        nullptr, nullptr, nullptr, nullptr);
         }},
        {"entry from a structure",
         [&](VostrelUtil::SurveyReportHandle h) { return VostrelUtil::AddEntryToSurveyReport(h, input); }},
        {"system", [](VostrelUtil::SurveyReportHandle h) { return VostrelUtil::AddSystemInfoToSurveyReport(h); }},
        {"verify",
         [](VostrelUtil::SurveyReportHandle h) {
             return VostrelUtil::AddVerifyRatingEntryToSurveyReport(h, 1, 1, "m", "s");
         }},
    };
    struct HandleCase {
        const char* what;
        VostrelUtil::SurveyReportHandle handle;
        const wchar_t* message;
    };
    const std::vector<HandleCase> handles = {{"null", nullptr, L"NULL handle."},
                                             {"no root", &empty, L"Invalid handle."},
                                             {"another root", &otherRoot, L"Invalid handle."}};
    for (const auto& call : calls) {
        for (const HandleCase& h : handles) {
            SCOPED_TRACE(std::string(call.first) + ", " + h.what);
            VostrelUtil::GetLastError() = L"before";
            EXPECT_EQ(call.second(h.handle), 0);
            EXPECT_EQ(VostrelUtil::GetLastError(), h.message);
        }
    }
    EXPECT_EQ(empty.FirstChild(), nullptr);
    EXPECT_EQ(CountChildren(&otherRoot, nullptr), 1);
    EXPECT_EQ(otherRoot.RootElement()->FirstChildElement(), nullptr);

    // A success leaves the last failure's text.
    VostrelUtil::SurveyReportHandle report = VostrelUtil::CreateSurveyReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(VostrelUtil::AddVerifyRatingEntryToSurveyReport(report, 1, 1, "m", "s"), 1);
    EXPECT_EQ(VostrelUtil::GetLastError(), L"Invalid handle.");
    EXPECT_EQ(VostrelUtil::SaveSurveyReport(nullptr, L"ignored.xml"), 0);
    VostrelUtil::CloseSurveyReport(report);
    VostrelUtil::CloseSurveyReport(nullptr);
}

TEST(SurveyReportInterface, InstallationIdSystemAndVerifyElements) {
    testsupport::TempDir dir;
    TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kVostrelKey, kInstallId);
    VostrelUtil::SurveyReportHandle withoutId = VostrelUtil::CreateSurveyReport();
    ASSERT_NE(withoutId, nullptr);
    TiXmlDocument plain;
    Reload(withoutId, dir, plain);
    EXPECT_EQ(AttributeNames(plain.RootElement()), "version");
    EXPECT_EQ(plain.RootElement()->FirstChildElement(), nullptr);
    VostrelUtil::CloseSurveyReport(withoutId);

    VostrelUtil::SurveyReportHandle report;
    {
        InstallId id(L"{0F0E0D0C-1111-2222-3333-444455556666}");
        report = VostrelUtil::CreateSurveyReport();
    }
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(VostrelUtil::AddSystemInfoToSurveyReport(report), 1);
    ASSERT_EQ(VostrelUtil::AddSystemInfoToSurveyReport(report), 1);
    ASSERT_EQ(VostrelUtil::AddVerifyRatingEntryToSurveyReport(report, 9, 0, "m<d5", "s&ha1"), 1);
    TiXmlDocument document;
    Reload(report, dir, document);
    VostrelUtil::CloseSurveyReport(report);

    const TiXmlElement* root = document.RootElement();
    EXPECT_EQ(AttributeNames(root), "version,id");
    EXPECT_EQ(Attr(root, "id"), "{0F0E0D0C-1111-2222-3333-444455556666}");
    ASSERT_EQ(CountChildren(root, "System"), 2);
    const TiXmlElement* system = Child(root, "System");
    EXPECT_EQ(AttributeNames(system), "OS,processor,memory,current_control_set,x64");
    EXPECT_EQ(Attr(system, "OS").rfind("Windows ", 0), 0u) << Attr(system, "OS");
    EXPECT_FALSE(Attr(system, "processor").empty());
    EXPECT_EQ(Attr(system, "processor"), TRVUtilities::TrimA(Attr(system, "processor")));
    EXPECT_FALSE(Attr(system, "memory").empty());
    EXPECT_EQ(Attr(system, "current_control_set").rfind("ControlSet", 0), 0u);
    EXPECT_EQ(Attr(system, "current_control_set").size(), 13u);
    EXPECT_EQ(Attr(system, "x64"), "1");
    const TiXmlElement* verify = Child(root, "Verify");
    EXPECT_EQ(AttributeNames(verify), "key,rating");
    EXPECT_EQ(Attr(verify, "rating"), "0");
    EXPECT_EQ(Text(Child(verify, "MD5")), "m<d5");
    EXPECT_EQ(Text(Child(verify, "SHA1")), "s&ha1");
}

class SurveyReportEntries : public MainDatabaseTest {
protected:
    // A stored process in the system folder, with a signer and counter-signer.
    int StoreProcess(int withVersion) {
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        const TRVUtilities::TRVFileInfo info(std::wstring(system) + L"\\kernel32.dll");
        const int signer = db.AddDigitalSignatureEntry(L"Stored Signer", L"s@x.test", L"t1", 1);
        const int counter = db.AddDigitalSignatureEntry(L"Stored Counter", L"", L"t2", 1);
        db.UpdateDigitalSignatureEntry(signer, counter);
        const int key = db.AddProcessEntry(info, signer, 0);
        EXPECT_GT(key, 0);
        Exec("UPDATE Processes SET VERSION = '', DESCRIPTION = '', COPYRIGHT = '', "
             "COMMENTS = '', COMPANY_NAME = '', INTERNAL_NAME = '', LEGAL_TRADEMARKS = '', "
             "ORIGINAL_FILE_NAME = '', PRODUCT_NAME = '', PRODUCT_VERSION = '" +
             std::string(withVersion ? "9.9" : "") + "' WHERE KEY = " + std::to_string(key));
        return key;
    }
    void Tables(int process, ProcessResultTable& rows, DigitalSignatureResultTable& signer,
                DigitalSignatureResultTable& counter) {
        ASSERT_EQ(db.FindProcessEntry(process, rows, 0), 1);
        ASSERT_EQ(db.FindDigitalSignatureEntry(rows.GetDigitalSignatureKey(0), signer), 1);
        ASSERT_EQ(db.FindDigitalSignatureEntry(signer.GetCounterSignerKey(0), counter), 1);
    }
};

TEST_F(SurveyReportEntries, OptionalArgumentsOfTheEntryFromArguments) {
    const int process = StoreProcess(0);
    const int versioned = StoreProcess(1);
    ProcessResultTable rows, versionedRows;
    DigitalSignatureResultTable signer, counter, s2, c2;
    Tables(process, rows, signer, counter);
    Tables(versioned, versionedRows, s2, c2);
    const std::wstring empty;
    const std::wstring user = L"S-1-5-18";
    const std::wstring when = L"2011-02-03 04:05:06";

    VostrelUtil::SurveyReportHandle report = VostrelUtil::CreateSurveyReport();
    ASSERT_NE(report, nullptr);
    using VostrelUtil::AddEntryToSurveyReport;
    // 0: no rating, null user, an unresolvable file, a process without a time.
    EXPECT_EQ(AddEntryToSurveyReport(report, 1, 1, L"a", L"C:\\nowhere\\x.exe", L"", nullptr, -1,
                                     nullptr, &rows, &signer, &counter), 1);
    // 1: rating 0, an empty user, a process without meta data or signer but a counter-signer.
    EXPECT_EQ(AddEntryToSurveyReport(report, 2, 1, L"b", L"C:\\nowhere\\x.exe", L"", &empty, 0,
                                     &when, &rows, nullptr, &counter), 1);
    // 2: a user, a process with one version text, signer and counter-signer.
    EXPECT_EQ(AddEntryToSurveyReport(report, 3, 1, L"c", L"C:\\nowhere\\x.exe", L"d", &user, 4,
                                     &when, &versionedRows, &signer, &counter), 1);
    testsupport::TempDir dir;
    TiXmlDocument document;
    Reload(report, dir, document);
    VostrelUtil::CloseSurveyReport(report);

    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* first = Child(root, "Record", 0);
    EXPECT_EQ(AttributeNames(first), "type,name,key");
    EXPECT_EQ(AttributeNames(Child(first, "CommandLine")), "value,display_name");
    EXPECT_EQ(Attr(Child(first, "CommandLine"), "display_name"), "");
    EXPECT_EQ(Child(Child(first, "CommandLine"), "ProcessFile"), nullptr);
    EXPECT_EQ(Child(first, "ChangeProcessFile"), nullptr);

    const TiXmlElement* second = Child(root, "Record", 1);
    EXPECT_EQ(AttributeNames(second), "type,name,key,rating");
    EXPECT_EQ(Attr(second, "rating"), "0");
    const TiXmlElement* change = Child(second, "ChangeProcessFile");
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(AttributeNames(change), "last_changed,path,name");
    EXPECT_EQ(Attr(change, "last_changed"), U8(when));
    EXPECT_EQ(Child(change, "MetaData"), nullptr);
    EXPECT_EQ(Child(change, "DigitalSignature"), nullptr);
    EXPECT_EQ(CountChildren(Child(change, "FileData"), nullptr), 4);

    const TiXmlElement* third = Child(root, "Record", 2);
    EXPECT_EQ(AttributeNames(third), "type,name,key,rating,user_name");
    EXPECT_EQ(Attr(third, "user_name"), U8(user));
    const TiXmlElement* versionedChange = Child(third, "ChangeProcessFile");
    ASSERT_EQ(CountChildren(Child(versionedChange, "MetaData"), nullptr), 10);
    EXPECT_EQ(Text(Child(Child(versionedChange, "MetaData"), "ProductVersion")), "9.9");
    const TiXmlElement* signature = Child(versionedChange, "DigitalSignature");
    EXPECT_EQ(Text(Child(signature, "Name")), "Stored Signer");
    EXPECT_EQ(Text(Child(Child(signature, "CounterSignature"), "Name")), "Stored Counter");
}

TEST_F(SurveyReportEntries, TheWritersDifferOnlyWhereIntended) {
    ASSERT_NE(GetFileAttributesW(Fixture(L"countersigned.exe").c_str()), INVALID_FILE_ATTRIBUTES)
        << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
    const std::wstring file = dir / L"entry.exe";
    ASSERT_TRUE(CopyFileW(Fixture(L"countersigned.exe").c_str(), file.c_str(), FALSE));
    FileInfoData disk;
    ASSERT_EQ(disk.Load(file), 1);
    ASSERT_NE(disk.GetCounterSignature(), nullptr);
    const std::string md5 = U8(disk.GetMD5());

    const std::wstring name = std::wstring(L"Diff") + wchar_t(1) + L"Entry";
    const std::wstring commandLine = L"\"" + file + L"\"";
    const std::wstring controlSet = L"ControlSet001";
    const std::wstring when = L"2010-01-01 09:00:00";
    const int process = StoreProcess(0);
    ProcessResultTable rows;
    DigitalSignatureResultTable signer, counter;
    Tables(process, rows, signer, counter);
    const std::wstring storedPath = rows.GetProcessPath(0);
    ASSERT_NE(TRVUtilities::UnexpandEnvironment(storedPath), storedPath);

    const std::wstring id = L"{AAAAAAAA-0000-0000-0000-000000000001}";
    InstallId installId(id);

    // The class writer, through the survey of the stored load point.
    const int key = db.AddLoadPointEntry(kService, controlSet, name, commandLine, L"");
    const int change = db.AddChangeEventEntry(when, key, process, 1);
    ASSERT_EQ(db.UpdateLoadPointEntry(key, change), 1);
    RatingDatabase ratings(nullptr);
    ASSERT_EQ(ratings.OpenDatabase(dir / L"Ratings.data", 0), 1);
    VostrelUtil::VostrelSurvey survey(&db, &ratings, nullptr);
    ASSERT_EQ(survey.TakeSurvey(), 1);
    TiXmlDocument byClass;
    {
        const std::wstring path = dir / L"class.xml";
        ASSERT_EQ(survey.SaveSurvey(path), 1);
        ASSERT_TRUE(surveyxml::LoadFile(path, byClass));
    }

    // The exported writer from arguments.
    VostrelUtil::SurveyReportHandle loose = VostrelUtil::CreateSurveyReport();
    ASSERT_EQ(VostrelUtil::AddEntryToSurveyReport(loose, key, kService, name, commandLine, L"",
                                                  &controlSet, 2, &when, &rows, &signer, &counter),
              1);
    TiXmlDocument byArguments;
    Reload(loose, dir, byArguments);
    VostrelUtil::CloseSurveyReport(loose);

    // The exported writer from the caller's structure, with two counter-signers.
    VostrelUtil::SurveyInputData input;
    input.key = key;
    input.type = kService;
    input.entryName = name;
    input.commandLine = commandLine;
    input.md5 = "given";
    input.sha1 = "given too";
    ASSERT_EQ(input.fileInfo.Fill(file), 1);
    VostrelUtil::SignerInfo inputSigner;
    inputSigner.name = L"Input Signer";
    VostrelUtil::SignerList inputCounters(2);
    input.signer = &inputSigner;
    input.counterSigners = &inputCounters;
    VostrelUtil::SurveyReportHandle structured = VostrelUtil::CreateSurveyReport();
    ASSERT_EQ(VostrelUtil::AddEntryToSurveyReport(structured, input), 1);
    TiXmlDocument byStructure;
    Reload(structured, dir, byStructure);
    VostrelUtil::CloseSurveyReport(structured);

    using Probe = std::function<std::string(const TiXmlElement* root)>;
    auto record = [](const TiXmlElement* root) { return Child(root, "Record"); };
    auto processFile = [&](const TiXmlElement* root) {
        return Child(Child(record(root), "CommandLine"), "ProcessFile");
    };
    struct Row {
        const char* aspect;
        Probe probe;
        std::string byClass, byArguments, byStructure;
    };
    const std::string sanitised = "Diff Entry";
    const std::string unexpanded = Lower(U8(TRVUtilities::UnexpandEnvironment(file)));
    const std::vector<Row> table = {
        {"text sanitising", [&](const TiXmlElement* r) { return Attr(record(r), "name"); },
         sanitised, sanitised, sanitised},
        {"Record attributes", [&](const TiXmlElement* r) { return AttributeNames(record(r)); },
         "type,name,key,user_name", "type,name,key,rating,user_name", "type,name,key"},
        {"display_name",
         [&](const TiXmlElement* r) { return AttributeNames(Child(record(r), "CommandLine")); },
         "value", "value,display_name", "value,display_name"},
        {"ProcessFile path",
         [&](const TiXmlElement* r) { return Lower(Attr(processFile(r), "path")); }, unexpanded,
         unexpanded, unexpanded},
        {"digests in FileData",
         [&](const TiXmlElement* r) { return Text(Child(Child(processFile(r), "FileData"), "MD5")); },
         md5, md5, "given"},
        {"CounterSignature",
         [&](const TiXmlElement* r) {
             return std::to_string(
                 CountChildren(Child(processFile(r), "DigitalSignature"), "CounterSignature"));
         },
         "1", "1", "2"},
        {"ChangeProcessFile",
         [&](const TiXmlElement* r) { return AttributeNames(Child(record(r), "ChangeProcessFile")); },
         "last_changed,last_changed_utc,path,name", "last_changed,path,name", "<no element>"},
        {"ChangeProcessFile path",
         [&](const TiXmlElement* r) { return Attr(Child(record(r), "ChangeProcessFile"), "path"); },
         U8(storedPath), U8(TRVUtilities::UnexpandEnvironment(storedPath)), "<none>"},
        {"root id", [&](const TiXmlElement* r) { return Attr(r, "id"); }, "<none>", U8(id), U8(id)},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.aspect);
        EXPECT_EQ(row.probe(byClass.RootElement()), row.byClass);
        EXPECT_EQ(row.probe(byArguments.RootElement()), row.byArguments);
        EXPECT_EQ(row.probe(byStructure.RootElement()), row.byStructure);
    }
}
