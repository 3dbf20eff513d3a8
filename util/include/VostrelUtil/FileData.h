#pragma once
// File data records: a read-only description of one file (where, how large,
// its three times, its MD5, SHA-1 and SHA-256 digests, its ten version
// strings and who signed it), built either from the file on disk at the time
// of a survey (FileInfoData) or from the rows the logging service stored with
// a process (FileDatabaseData). The report writers read both through the
// three abstract interfaces, whose order of virtual operations is fixed:
// records made by the library are read by other modules.
//
// Every getter is constant and cheap and returns a reference (or a pointer)
// into the record, valid while the record lives. An absent part is an empty
// text or a null object.

#include <windows.h>

#include <list>
#include <memory>
#include <string>

#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/VostrelUtilExport.h"

class VostrelDatabase;
class ProcessResultTable;
class DigitalSignatureResultTable;

namespace TRVUtilities {
class TRVFileInfo;
}

// The ten version-information strings of a file.
class VOSTRELUTIL_API FileMetaData {
public:
    FileMetaData();
    FileMetaData(const FileMetaData& other);
    FileMetaData& operator=(const FileMetaData& other);
    virtual ~FileMetaData();

    virtual const std::wstring& GetFileVersion() const = 0;       // "FileVersion"
    virtual const std::wstring& GetDescription() const = 0;       // "FileDescription"
    virtual const std::wstring& GetCopyright() const = 0;         // "LegalCopyright"
    virtual const std::wstring& GetComments() const = 0;          // "Comments"
    virtual const std::wstring& GetCompanyName() const = 0;       // "CompanyName"
    virtual const std::wstring& GetInternalName() const = 0;      // "InternalName"
    virtual const std::wstring& GetLegalTrademarks() const = 0;   // "LegalTrademarks"
    virtual const std::wstring& GetOriginalFilename() const = 0;  // "OriginalFilename"
    virtual const std::wstring& GetProductName() const = 0;       // "ProductName"
    virtual const std::wstring& GetProductVersion() const = 0;    // "ProductVersion"
};

// One signer of a file.
class VOSTRELUTIL_API FileDigitalSigData {
public:
    FileDigitalSigData();
    FileDigitalSigData(const FileDigitalSigData& other);
    FileDigitalSigData& operator=(const FileDigitalSigData& other);
    virtual ~FileDigitalSigData();

    virtual const std::wstring& GetName() const = 0;
    virtual const std::wstring& GetEMail() const = 0;
    virtual const std::wstring& GetSigningTime() const = 0;
};

class VOSTRELUTIL_API FileData {
public:
    FileData();
    FileData(const FileData& other);
    FileData& operator=(const FileData& other);
    virtual ~FileData();

    virtual const std::wstring& GetPath() const = 0;
    virtual const std::wstring& GetName() const = 0;  // the file name, lower case
    virtual const std::wstring& GetSize() const = 0;  // the shell's size text
    // Local times, "MM/DD/YYYY hh:mm:ss".
    virtual const std::wstring& GetCreated() const = 0;
    virtual const std::wstring& GetModified() const = 0;
    virtual const std::wstring& GetAccessed() const = 0;
    // Lower-case hexadecimal digests.
    virtual const std::wstring& GetMD5() const = 0;
    virtual const std::wstring& GetSHA1() const = 0;
    virtual const std::wstring& GetSHA256() const = 0;
    // Null when the file has no version strings.
    virtual const FileMetaData* GetMetaData() const = 0;
    // The signer of a valid signature, null otherwise.
    virtual const FileDigitalSigData* GetDigitalSignature() const = 0;
    // The first counter-signer of a valid signature, null when there is none.
    virtual const FileDigitalSigData* GetCounterSignature() const = 0;
};

// ---- A file read from disk ---------------------------------------------------

// The version strings of the owner's file information (not owned).
class VOSTRELUTIL_API FileInfoMetaData : public FileMetaData {
public:
    explicit FileInfoMetaData(const TRVUtilities::TRVFileInfo* fileInfo);
    ~FileInfoMetaData() override;

    const std::wstring& GetFileVersion() const override;
    const std::wstring& GetDescription() const override;
    const std::wstring& GetCopyright() const override;
    const std::wstring& GetComments() const override;
    const std::wstring& GetCompanyName() const override;
    const std::wstring& GetInternalName() const override;
    const std::wstring& GetLegalTrademarks() const override;
    const std::wstring& GetOriginalFilename() const override;
    const std::wstring& GetProductName() const override;
    const std::wstring& GetProductVersion() const override;

private:
    const std::wstring& Version(int index) const;

    const TRVUtilities::TRVFileInfo* fileInfo_;
};

// A signer record of the owner (not owned).
class VOSTRELUTIL_API FileInfoDigitalSigData : public FileDigitalSigData {
public:
    explicit FileInfoDigitalSigData(const VostrelUtil::SignerInfo* signer);
    ~FileInfoDigitalSigData() override;

    const std::wstring& GetName() const override { return signer_->GetName(); }
    const std::wstring& GetEMail() const override { return signer_->GetEMail(); }
    const std::wstring& GetSigningTime() const override { return signer_->GetSigningTime(); }

private:
    const VostrelUtil::SignerInfo* signer_;
};

class VOSTRELUTIL_API FileInfoData : public FileData {
public:
    // Everything empty.
    FileInfoData();
    // The parts refer into the record: it is not copied.
    FileInfoData(const FileInfoData&) = delete;
    FileInfoData& operator=(const FileInfoData&) = delete;
    ~FileInfoData() override;

    // Describes the file: its file information (with icons), size text, the
    // three digests in one read, its signers (a valid signature only) and
    // its version strings. 0 when the file information cannot be read (a
    // missing file, a folder, a path that cannot be resolved): only the path
    // is then kept. An unreadable content leaves the digests empty; that is
    // no failure.
    int Load(const std::wstring& path);
    // Null before a successful Load.
    const TRVUtilities::TRVFileInfo* GetFileInfo() const { return fileInfo_.get(); }

    const std::wstring& GetPath() const override { return path_; }
    const std::wstring& GetName() const override;
    const std::wstring& GetSize() const override { return size_; }
    const std::wstring& GetCreated() const override;
    const std::wstring& GetModified() const override;
    const std::wstring& GetAccessed() const override;
    const std::wstring& GetMD5() const override { return md5_; }
    const std::wstring& GetSHA1() const override { return sha1_; }
    const std::wstring& GetSHA256() const override { return sha256_; }
    const FileMetaData* GetMetaData() const override { return metaData_.get(); }
    const FileDigitalSigData* GetDigitalSignature() const override { return signature_.get(); }
    const FileDigitalSigData* GetCounterSignature() const override {
        return counterSignature_.get();
    }

private:
    void Reset();

    std::unique_ptr<TRVUtilities::TRVFileInfo> fileInfo_;
    VostrelUtil::SignerInfo signer_;
    VostrelUtil::SignerList counterSigners_;
    std::wstring path_;
    std::wstring size_;
    std::wstring md5_;
    std::wstring sha1_;
    std::wstring sha256_;
    std::unique_ptr<FileInfoMetaData> metaData_;
    std::unique_ptr<FileInfoDigitalSigData> signature_;
    std::unique_ptr<FileInfoDigitalSigData> counterSignature_;
    std::wstring empty_;
};

// ---- A file as stored with a process -------------------------------------------

// The ten version columns of row 0 of the owner's process table, copied.
class VOSTRELUTIL_API FileDatabaseMetaData : public FileMetaData {
public:
    explicit FileDatabaseMetaData(const ProcessResultTable* table);
    ~FileDatabaseMetaData() override;

    // 1 when all ten texts are empty.
    int IsEmpty() const;

    const std::wstring& GetFileVersion() const override { return strings_[0]; }
    const std::wstring& GetDescription() const override { return strings_[1]; }
    const std::wstring& GetCopyright() const override { return strings_[2]; }
    const std::wstring& GetComments() const override { return strings_[3]; }
    const std::wstring& GetCompanyName() const override { return strings_[4]; }
    const std::wstring& GetInternalName() const override { return strings_[5]; }
    const std::wstring& GetLegalTrademarks() const override { return strings_[6]; }
    const std::wstring& GetOriginalFilename() const override { return strings_[7]; }
    const std::wstring& GetProductName() const override { return strings_[8]; }
    const std::wstring& GetProductVersion() const override { return strings_[9]; }

private:
    const ProcessResultTable* table_;
    std::wstring strings_[10];
};

// SIGNER_NAME, SIGNER_EMAIL and SIGNED_TIME of row 0 of a signature table,
// copied (empty when the table holds no row).
class VOSTRELUTIL_API FileDatabaseDigitalSigData : public FileDigitalSigData {
public:
    explicit FileDatabaseDigitalSigData(const DigitalSignatureResultTable* table);
    ~FileDatabaseDigitalSigData() override;

    const std::wstring& GetName() const override { return name_; }
    const std::wstring& GetEMail() const override { return email_; }
    const std::wstring& GetSigningTime() const override { return signingTime_; }

private:
    const DigitalSignatureResultTable* table_;
    std::wstring name_;
    std::wstring email_;
    std::wstring signingTime_;
};

class VOSTRELUTIL_API FileDatabaseData : public FileData {
public:
    // Reads the Processes row of the key and its signer and counter-signer
    // rows at once. Always an object: a missing row (or a null database)
    // leaves every text empty and every part null. The digests are never
    // stored with a process and stay empty.
    FileDatabaseData(VostrelDatabase* database, int processKey);
    FileDatabaseData(const FileDatabaseData&) = delete;
    FileDatabaseData& operator=(const FileDatabaseData&) = delete;
    ~FileDatabaseData() override;

    const std::wstring& GetPath() const override { return path_; }
    const std::wstring& GetName() const override { return name_; }
    const std::wstring& GetSize() const override { return size_; }
    const std::wstring& GetCreated() const override { return created_; }
    const std::wstring& GetModified() const override { return modified_; }
    const std::wstring& GetAccessed() const override { return accessed_; }
    const std::wstring& GetMD5() const override { return md5_; }
    const std::wstring& GetSHA1() const override { return sha1_; }
    const std::wstring& GetSHA256() const override { return sha256_; }
    const FileMetaData* GetMetaData() const override { return metaData_.get(); }
    const FileDigitalSigData* GetDigitalSignature() const override { return signature_.get(); }
    const FileDigitalSigData* GetCounterSignature() const override {
        return counterSignature_.get();
    }

private:
    std::wstring path_;
    std::wstring name_;
    std::wstring size_;
    std::wstring created_;
    std::wstring modified_;
    std::wstring accessed_;
    std::wstring md5_;
    std::wstring sha1_;
    std::wstring sha256_;
    std::unique_ptr<ProcessResultTable> process_;
    std::unique_ptr<DigitalSignatureResultTable> signerTable_;
    std::unique_ptr<DigitalSignatureResultTable> counterSignerTable_;
    std::unique_ptr<FileDatabaseMetaData> metaData_;
    std::unique_ptr<FileDatabaseDigitalSigData> signature_;
    std::unique_ptr<FileDatabaseDigitalSigData> counterSignature_;
};
