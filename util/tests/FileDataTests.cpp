// File data records from files on disk (signed fixtures, a real signed file
// from Debian, an unsigned program, plain files, a missing file) and from the
// rows stored with a process, compared getter by getter.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "MainDatabaseFixture.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/FileData.h"

namespace {

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

std::wstring SystemFile(const wchar_t* name) {
    wchar_t dir[MAX_PATH] = {};
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\" + name;
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsLowerHex(const std::wstring& text, size_t length) {
    if (text.size() != length) return false;
    for (wchar_t c : text) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

void ExpectSameSigner(const FileDigitalSigData* a, const FileDigitalSigData* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    EXPECT_EQ(a->GetName(), b->GetName());
    EXPECT_EQ(a->GetEMail(), b->GetEMail());
    EXPECT_EQ(a->GetSigningTime(), b->GetSigningTime());
}

void ExpectSameMetaData(const FileMetaData* a, const FileMetaData* b) {
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    EXPECT_EQ(a->GetFileVersion(), b->GetFileVersion());
    EXPECT_EQ(a->GetDescription(), b->GetDescription());
    EXPECT_EQ(a->GetCopyright(), b->GetCopyright());
    EXPECT_EQ(a->GetComments(), b->GetComments());
    EXPECT_EQ(a->GetCompanyName(), b->GetCompanyName());
    EXPECT_EQ(a->GetInternalName(), b->GetInternalName());
    EXPECT_EQ(a->GetLegalTrademarks(), b->GetLegalTrademarks());
    EXPECT_EQ(a->GetOriginalFilename(), b->GetOriginalFilename());
    EXPECT_EQ(a->GetProductName(), b->GetProductName());
    EXPECT_EQ(a->GetProductVersion(), b->GetProductVersion());
}

void ExpectEmpty(const FileData& f) {
    EXPECT_EQ(f.GetName(), L"");
    EXPECT_EQ(f.GetSize(), L"");
    EXPECT_EQ(f.GetCreated(), L"");
    EXPECT_EQ(f.GetModified(), L"");
    EXPECT_EQ(f.GetAccessed(), L"");
    EXPECT_EQ(f.GetMD5(), L"");
    EXPECT_EQ(f.GetSHA1(), L"");
    EXPECT_EQ(f.GetSHA256(), L"");
    EXPECT_EQ(f.GetMetaData(), nullptr);
    EXPECT_EQ(f.GetDigitalSignature(), nullptr);
    EXPECT_EQ(f.GetCounterSignature(), nullptr);
}

struct DiskCase {
    std::wstring path;
    bool signature;
    std::wstring signer;  // empty: not checked
    bool counterSignature;
    std::wstring counterSigner;  // empty: not checked
    bool metaData;
};

}  // namespace

class FileDataRecords : public MainDatabaseTest {
protected:
    void SetUp() override {
        ASSERT_NE(GetFileAttributesW(Fixture(L"kelmar.exe").c_str()), INVALID_FILE_ATTRIBUTES)
            << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
        MainDatabaseTest::SetUp();
    }

    // Stores the file the way the logging service records a process: its
    // signer and first counter-signer rows, linked, and the process row.
    int StoreProcess(const FileInfoData& disk) {
        int signerKey = 0;
        if (const FileDigitalSigData* s = disk.GetDigitalSignature()) {
            signerKey =
                db.AddDigitalSignatureEntry(s->GetName(), s->GetEMail(), s->GetSigningTime(), 1);
            EXPECT_GT(signerKey, 0);
            if (const FileDigitalSigData* c = disk.GetCounterSignature()) {
                const int counterKey = db.AddDigitalSignatureEntry(c->GetName(), c->GetEMail(),
                                                                   c->GetSigningTime(), 1);
                EXPECT_GT(counterKey, 0);
                EXPECT_EQ(db.UpdateDigitalSignatureEntry(signerKey, counterKey), 1);
            }
        }
        const int key = db.AddProcessEntry(*disk.GetFileInfo(), signerKey, 0);
        EXPECT_GT(key, 0);
        return key;
    }
};

TEST_F(FileDataRecords, FromDiskAndFromTheStoredRowsAlike) {
    testsupport::TempDir files;
    ASSERT_TRUE(testsupport::WriteFileBytes(files / L"Notes.TXT", "abc"));
    const std::wstring debian = Fixture(L"debian-signed.efi");
    ASSERT_NE(GetFileAttributesW(debian.c_str()), INVALID_FILE_ATTRIBUTES)
        << "setup-host.sh fetches the Debian sample";

    const DiskCase cases[] = {
        // A real third-party signature whose issuer no store here holds:
        // nothing vouches for its signer's key, so no signer is named.
        {debian, false, L"", false, L"", false},
        {Fixture(L"kelmar.exe"), true, L"Kelmar Verozaru Inc.", false, L"", false},
        {Fixture(L"timestamped.exe"), true, L"Kelmar Verozaru Inc.", true,
         L"Vostrel Test Time Stamping", false},
        {Fixture(L"countersigned.exe"), true, L"Kelmar Verozaru Inc.", true,
         L"Vostrel Test Time Stamping", false},
        {Fixture(L"unsigned.exe"), false, L"", false, L"", false},
        // Signed, but changed since: no signer is named.
        {Fixture(L"tampered.exe"), false, L"", false, L"", false},
        // The signer's certificate changed, or run out before the signing
        // time its own attribute claims: no signer either.
        {Fixture(L"tampered-leaf.exe"), false, L"", false, L"", false},
        {Fixture(L"expired.exe"), false, L"", false, L"", false},
        {files / L"Notes.TXT", false, L"", false, L"", false},
        // A program with a version block.
        {SystemFile(L"kernel32.dll"), false, L"", false, L"", true},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        FileInfoData disk;
        ASSERT_EQ(disk.Load(c.path), 1);
        ASSERT_NE(disk.GetFileInfo(), nullptr);
        EXPECT_EQ(disk.GetPath(), c.path);  // as given
        EXPECT_EQ(disk.GetName(), disk.GetFileInfo()->GetFileName());
        EXPECT_TRUE(SameIgnoringCase(disk.GetName(), c.path.substr(c.path.rfind(L'\\') + 1)));
        EXPECT_EQ(disk.GetSize(), disk.GetFileInfo()->GetSizeText());
        EXPECT_FALSE(disk.GetSize().empty());
        EXPECT_EQ(disk.GetCreated().size(), 19u) << testing::PrintToString(disk.GetCreated());
        EXPECT_EQ(disk.GetModified().size(), 19u);
        EXPECT_EQ(disk.GetAccessed().size(), 19u);
        EXPECT_TRUE(IsLowerHex(disk.GetMD5(), 32));
        EXPECT_TRUE(IsLowerHex(disk.GetSHA1(), 40));
        EXPECT_TRUE(IsLowerHex(disk.GetSHA256(), 64));

        ASSERT_EQ(disk.GetDigitalSignature() != nullptr, c.signature);
        if (!c.signer.empty()) {
            EXPECT_EQ(disk.GetDigitalSignature()->GetName(), c.signer);
        }
        ASSERT_EQ(disk.GetCounterSignature() != nullptr, c.counterSignature);
        if (c.counterSignature) {
            EXPECT_EQ(disk.GetCounterSignature()->GetName(), c.counterSigner);
            // The time the stamp states, as osslsigncode read it when the
            // fixture was made; never the signer's own claim (2022).
            std::wstring reference = c.path.substr(0, c.path.size() - 4) + L".stamp";
            std::string stated = testsupport::ReadFileBytes(reference);
            ASSERT_GE(stated.size(), 19u);
            EXPECT_EQ(disk.GetCounterSignature()->GetSigningTime(),
                      std::wstring(stated.begin(), stated.begin() + 19));
        }
        ASSERT_EQ(disk.GetMetaData() != nullptr, c.metaData);
        if (c.metaData) {
            EXPECT_FALSE(disk.GetMetaData()->GetFileVersion().empty());
        }

        // The same file as the logging service stores it.
        FileDatabaseData stored(&db, StoreProcess(disk));
        EXPECT_TRUE(SameIgnoringCase(stored.GetPath(), disk.GetFileInfo()->GetPath()));
        EXPECT_EQ(stored.GetName(), disk.GetName());
        EXPECT_EQ(stored.GetSize(), disk.GetSize());
        EXPECT_EQ(stored.GetCreated(), disk.GetCreated());
        EXPECT_EQ(stored.GetModified(), disk.GetModified());
        EXPECT_EQ(stored.GetAccessed(), disk.GetAccessed());
        // Digests are not stored with a process.
        EXPECT_EQ(stored.GetMD5(), L"");
        EXPECT_EQ(stored.GetSHA1(), L"");
        EXPECT_EQ(stored.GetSHA256(), L"");
        ExpectSameMetaData(stored.GetMetaData(), disk.GetMetaData());
        ExpectSameSigner(stored.GetDigitalSignature(), disk.GetDigitalSignature());
        ExpectSameSigner(stored.GetCounterSignature(), disk.GetCounterSignature());
    }
}

TEST_F(FileDataRecords, DigestsOfAKnownContent) {
    testsupport::TempDir files;
    ASSERT_TRUE(testsupport::WriteFileBytes(files / L"abc.bin", "abc"));
    FileInfoData disk;
    ASSERT_EQ(disk.Load(files / L"abc.bin"), 1);
    EXPECT_EQ(disk.GetMD5(), L"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(disk.GetSHA1(), L"a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(disk.GetSHA256(),
              L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(disk.GetName(), L"abc.bin");
    EXPECT_EQ(disk.GetFileInfo()->GetFileSizeLow(), 3u);

    // An empty file has digests too.
    ASSERT_TRUE(testsupport::WriteFileBytes(files / L"empty.bin", ""));
    FileInfoData empty;
    ASSERT_EQ(empty.Load(files / L"empty.bin"), 1);
    EXPECT_EQ(empty.GetMD5(), L"d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(FileDataRecords, WhatCannotBeDescribedFromDisk) {
    testsupport::TempDir files;
    const std::wstring paths[] = {
        Fixture(L"no-such-file.exe"),
        files.Path(),  // a folder
        files / L"missing\\deeper.exe",
    };
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(testing::PrintToString(path));
        FileInfoData disk;
        EXPECT_EQ(disk.Load(path), 0);
        EXPECT_EQ(disk.GetPath(), path);  // only the path is kept
        EXPECT_EQ(disk.GetFileInfo(), nullptr);
        ExpectEmpty(disk);
    }

    // A record that described a file and then fails keeps nothing of the first.
    FileInfoData reused;
    ASSERT_EQ(reused.Load(Fixture(L"timestamped.exe")), 1);
    EXPECT_EQ(reused.Load(Fixture(L"no-such-file.exe")), 0);
    ExpectEmpty(reused);
}

TEST_F(FileDataRecords, VersionColumnsInTheirSlots) {
    FileInfoData disk;
    ASSERT_EQ(disk.Load(Fixture(L"unsigned.exe")), 1);
    const int key = StoreProcess(disk);
    Exec(
        "UPDATE Processes SET VERSION = 'v0', DESCRIPTION = 'v1', COPYRIGHT = 'v2', "
        "COMMENTS = 'v3', COMPANY_NAME = 'v4', INTERNAL_NAME = 'v5', LEGAL_TRADEMARKS = 'v6', "
        "ORIGINAL_FILE_NAME = 'v7', PRODUCT_NAME = 'v8', PRODUCT_VERSION = 'v9' WHERE KEY = " +
        std::to_string(key));
    FileDatabaseData stored(&db, key);
    const FileMetaData* m = stored.GetMetaData();
    ASSERT_NE(m, nullptr);
    const std::wstring got[] = {m->GetFileVersion(),     m->GetDescription(),
                                m->GetCopyright(),       m->GetComments(),
                                m->GetCompanyName(),     m->GetInternalName(),
                                m->GetLegalTrademarks(), m->GetOriginalFilename(),
                                m->GetProductName(),     m->GetProductVersion()};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], L"v" + std::to_wstring(i));

    // One non-empty column is meta data; none is no meta data.
    for (const char* column : {"PRODUCT_VERSION", "VERSION"}) {
        Exec(
            "UPDATE Processes SET VERSION = '', DESCRIPTION = '', COPYRIGHT = '', "
            "COMMENTS = '', COMPANY_NAME = '', INTERNAL_NAME = '', LEGAL_TRADEMARKS = '', "
            "ORIGINAL_FILE_NAME = '', PRODUCT_NAME = '', PRODUCT_VERSION = '', " +
            std::string(column) + " = '\xE7\x89\x88' WHERE KEY = " + std::to_string(key));
        FileDatabaseData one(&db, key);
        ASSERT_NE(one.GetMetaData(), nullptr) << column;
    }
    Exec("UPDATE Processes SET VERSION = '' WHERE KEY = " + std::to_string(key));
    FileDatabaseData none(&db, key);
    EXPECT_EQ(none.GetMetaData(), nullptr);
    EXPECT_FALSE(none.GetName().empty());
}

TEST_F(FileDataRecords, SignerAndCounterSignerLinksOfStoredRows) {
    FileInfoData disk;
    ASSERT_EQ(disk.Load(Fixture(L"unsigned.exe")), 1);
    const TRVUtilities::TRVFileInfo& info = *disk.GetFileInfo();

    const int counter = db.AddDigitalSignatureEntry(L"Stamp \u6642\u523B", L"", L"t2", 1);
    const int linked = db.AddDigitalSignatureEntry(L"O'Signer", L"a@b.test", L"t1", 1);
    ASSERT_EQ(db.UpdateDigitalSignatureEntry(linked, counter), 1);
    const int alone = db.AddDigitalSignatureEntry(L"Alone", L"", L"t3", 0);
    const int dangling = db.AddDigitalSignatureEntry(L"Dangling", L"", L"t4", 1);
    ASSERT_EQ(db.UpdateDigitalSignatureEntry(dangling, 9999), 1);

    struct Case {
        const char* what;
        int signerKey;
        const wchar_t* signer;   // null: no signature object
        const wchar_t* counter;  // null: no counter-signature object
    };
    const Case cases[] = {
        {"no signer", 0, nullptr, nullptr},
        {"signer linked to its counter-signer", linked, L"O'Signer", L"Stamp \u6642\u523B"},
        {"signer without counter-signer", alone, L"Alone", nullptr},
        // The rows say a signer or counter-signer was there, with texts gone.
        {"link to a missing counter-signer row", dangling, L"Dangling", L""},
        {"missing signer row", 8888, L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int key = db.AddProcessEntry(info, c.signerKey, 0);
        ASSERT_GT(key, 0);
        FileDatabaseData stored(&db, key);
        if (!c.signer) {
            EXPECT_EQ(stored.GetDigitalSignature(), nullptr);
        } else {
            ASSERT_NE(stored.GetDigitalSignature(), nullptr);
            EXPECT_EQ(stored.GetDigitalSignature()->GetName(), c.signer);
        }
        if (!c.counter) {
            EXPECT_EQ(stored.GetCounterSignature(), nullptr);
        } else {
            ASSERT_NE(stored.GetCounterSignature(), nullptr);
            EXPECT_EQ(stored.GetCounterSignature()->GetName(), c.counter);
        }
    }

    // The e-mail and signing time come from their own columns.
    const int key = db.AddProcessEntry(info, linked, 0);
    FileDatabaseData stored(&db, key);
    ASSERT_NE(stored.GetDigitalSignature(), nullptr);
    EXPECT_EQ(stored.GetDigitalSignature()->GetEMail(), L"a@b.test");
    EXPECT_EQ(stored.GetDigitalSignature()->GetSigningTime(), L"t1");
    EXPECT_EQ(stored.GetCounterSignature()->GetSigningTime(), L"t2");
}

TEST_F(FileDataRecords, AMissingProcessRowIsAnEmptyRecord) {
    FileDatabaseData missing(&db, 4242);
    EXPECT_EQ(missing.GetPath(), L"");
    ExpectEmpty(missing);

    FileDatabaseData noDatabase(nullptr, 1);
    EXPECT_EQ(noDatabase.GetPath(), L"");
    ExpectEmpty(noDatabase);
}
